// The agent's log is the service log of its node (<root>/log/tobjnode.log).
// Lines about connections that have not proven the cluster key go through a
// budget: anyone who reaches the port can make such connections, as fast as
// the loop takes them, so only the first few of each window get a line of
// their own and the rest are counted and summed up in one line per window.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "service/service_log.h"

namespace tobjnode {

using AgentLog = tobjservice::ServiceLog;

// Bytes from a peer as printable text, bounded, for a log line.
std::string Printable(const std::string &text, size_t max = 64);

// 1532 as "1,532".
std::string Thousands(uint64_t n);

// What became of a connection that had not proven the key, for the sums.
enum class Ending : uint8_t {
    Dropped,     // closed to make room for a newer one
    Refused,     // closed at once: every place was taken by proven peers
    NotAccepted, // the system refused to give it a descriptor
    TimedOut,    // its handshake deadline passed
    PeerClosed,  // its peer closed or reset it
    Failed,      // it broke the protocol or failed the proof
    kCount
};

class StrangerLog {
public:
    using Clock = std::chrono::steady_clock;
    // Lines of their own per window, and the window: a handful of lines
    // shows what is going on; the sums show how much.
    static constexpr unsigned kLinesPerWindow = 20;
    static constexpr std::chrono::seconds kWindow{10};

    explicit StrangerLog(AgentLog &log) : log_(log), started_(Clock::now()) {}

    // `line` in the log while the window has lines left, else counted under `ending`.
    void Line(const std::string &line, Ending ending);
    // When the window is over: the sum of what it did not log, and a fresh window.
    void Tick(Clock::time_point now);
    // The sum of the window so far, as the agent stops.
    void Flush() { Sum(Clock::now()); }
    // When Tick has something to write (time_point::max() while nothing waits).
    Clock::time_point due() const;

private:
    void Sum(Clock::time_point now);

    AgentLog &log_;
    Clock::time_point started_;
    unsigned lines_ = 0;
    std::array<uint64_t, static_cast<size_t>(Ending::kCount)> counted_{};
};

} // namespace tobjnode
