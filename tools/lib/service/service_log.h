// A service's own event log, <root>/log/<program>.log: one line per event, each
// line written whole by one write, with the local date and time, the program's
// name and its pid. Nothing secret is ever given to it.
//
// The log is bounded: once a line would take it past its limit, the file is
// renamed to <program>.log.1 (replacing the one before) and a fresh one is
// begun, so a service's log never holds more than twice its limit on the node.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace tobjservice {

// The limit of one log file unless the service is told otherwise: far more
// than days of ordinary events, and little on a small node root.
inline constexpr size_t kDefaultLogLimit = 2 * 1024 * 1024;
// The smallest limit a service takes: a few hundred lines.
inline constexpr size_t kMinLogLimit = 64 * 1024;

class ServiceLog {
public:
    explicit ServiceLog(std::string program) : program_(std::move(program)) {}
    ~ServiceLog();
    ServiceLog(const ServiceLog &) = delete;
    ServiceLog &operator=(const ServiceLog &) = delete;

    const std::string &program() const { return program_; }
    // Opens (makes) the file for appending, bounded by `limit` bytes; false
    // with *why when it can't.
    bool Open(const std::string &path, size_t limit, std::string *why);
    // Also to standard error while the service runs in a terminal's foreground.
    void Echo(bool echo) { echo_ = echo; }
    bool echo() const { return echo_; }
    // Safe from several threads: each line is one write of its own.
    void Line(const std::string &event);

private:
    // Moves the full file to <path>.1 and opens a fresh one; called with lock_ held.
    void Rotate();

    std::string program_;
    std::string path_;
    size_t limit_ = kDefaultLogLimit;
    std::mutex lock_; // guards fd_ and size_
    int fd_ = -1;
    size_t size_ = 0;
    bool echo_ = false;
};

// <root>/log/<program>.log
std::string LogFilePath(const std::string &root, const std::string &program);

} // namespace tobjservice
