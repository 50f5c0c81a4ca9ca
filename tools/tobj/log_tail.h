// The library's diagnostic log, as seen by the tool: where it is, and what the
// library appended to it while a call of this process ran (the reasons of a
// failure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tobjplat/node/machine.h"

namespace tobj {

// The log of this program as the library forms it: the program path that the
// platform gives (GetModuleFileNameA); when its file name (behind the last '/'
// or '\') holds a ".", cut at the last "." of the file name; then ".log". Empty
// when no log path forms (the program path can't be had, or the log path would
// not fit MAX_PATH): the library then writes its lines to standard error.
std::string LogPath();

// At most this many lines of a call are shown: a failing call may have logged
// tens of thousands.
inline constexpr size_t kExcerptLines = 40;

// The lines one call left in the log.
struct LogExcerpt {
    std::string path;               // the log; empty when there is none
    std::vector<std::string> lines; // the call's last kExcerptLines lines, without line ends
    size_t left_out = 0;            // lines of the call in front of those
    // Why the platform refused disks during the call, as it was when the lines
    // were taken: a later open of the same disk forgets it.
    std::vector<tobjplat::DiskRefusal> refusals;

    // Says on standard error that `what` failed, then the lines (in the escaped
    // form of text from a disk: log lines may quote stamps), then the log's path.
    void Report(const std::string &what) const;
};

// A line of the library's log with each "partition table N" labelled with the
// tools' numbering: the library counts the tables from 1, the MBR's being the
// first, so table N (N >= 2) is the EBR of slot N - 2 ("partition table 8
// [slot 6]"); table 1 is the MBR's.
std::string LabelTables(const std::string &line);

class LogTail {
public:
    LogTail(); // notes where the log ends now
    const std::string &path() const { return path_; }
    // The lines behind the noted end that this thread wrote. Other programs of
    // the node write to the same log meanwhile; their lines are not the call's.
    LogExcerpt Take() const;
    // The texts of the messages behind the noted end that this thread wrote, in
    // order, without their prefixes and line ends. The log is split at the
    // prefixes, not at line ends: some messages end without one, and the next
    // message then stands on the same line.
    std::vector<std::string> Messages() const;

private:
    std::string path_;
    uintmax_t size_ = 0;
};

} // namespace tobj
