// The agent's log, <root>/log/tobjnode.log: one line per event, each line
// written whole by one write, with the local date and time and the agent's pid.
// Nothing secret is ever given to it.
#pragma once

#include <string>

namespace tobjnode {

class AgentLog {
public:
    AgentLog() = default;
    ~AgentLog();
    AgentLog(const AgentLog &) = delete;
    AgentLog &operator=(const AgentLog &) = delete;

    // Opens (makes) the file for appending; false with *why when it can't.
    bool Open(const std::string &path, std::string *why);
    // Also to standard error while the agent runs in a terminal's foreground.
    void Echo(bool echo) { echo_ = echo; }
    void Line(const std::string &event);

private:
    int fd_ = -1;
    bool echo_ = false;
};

// Bytes from a peer as printable text, bounded, for a log line.
std::string Printable(const std::string &text, size_t max = 64);

} // namespace tobjnode
