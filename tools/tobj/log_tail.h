// The library's diagnostic log, as seen by the tool: where it is, and what the
// library appended to it while a call ran (the reasons of a failure).
#pragma once

#include <cstdint>
#include <string>

namespace tobj {

// The log of this program: the module path the platform gives, cut at its last
// "." and followed by ".log", as the library forms it. Empty when there is no
// "." (the library then writes its lines to standard error).
std::string LogPath();

class LogTail {
public:
    LogTail(); // notes the log's size now
    const std::string &path() const { return path_; }
    std::string Appended() const; // what was written behind the noted size

    // Says on standard error that `what` failed, with the appended lines and the
    // log's path.
    void ReportFailure(const std::string &what) const;

private:
    std::string path_;
    uintmax_t size_ = 0;
};

} // namespace tobj
