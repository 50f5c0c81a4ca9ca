// A service's own event log, <root>/log/<program>.log: one line per event, each
// line written whole by one write, with the local date and time, the program's
// name and its pid. Nothing secret is ever given to it.
#pragma once

#include <string>

namespace tobjservice {

class ServiceLog {
public:
    explicit ServiceLog(std::string program) : program_(std::move(program)) {}
    ~ServiceLog();
    ServiceLog(const ServiceLog &) = delete;
    ServiceLog &operator=(const ServiceLog &) = delete;

    const std::string &program() const { return program_; }
    // Opens (makes) the file for appending; false with *why when it can't.
    bool Open(const std::string &path, std::string *why);
    // Also to standard error while the service runs in a terminal's foreground.
    void Echo(bool echo) { echo_ = echo; }
    bool echo() const { return echo_; }
    // Safe from several threads: each line is one write of its own.
    void Line(const std::string &event);

private:
    std::string program_;
    int fd_ = -1;
    bool echo_ = false;
};

// <root>/log/<program>.log
std::string LogFilePath(const std::string &root, const std::string &program);

} // namespace tobjservice
