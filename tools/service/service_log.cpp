// A service's log file.
#include "service/service_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tobjservice {

ServiceLog::~ServiceLog() {
    if (fd_ >= 0)
        close(fd_);
}

bool ServiceLog::Open(const std::string &path, std::string *why) {
    // O_APPEND puts each write at the current end of the file, so lines from several writers do
    // not overwrite each other.
    fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd_ < 0) {
        *why = "cannot open the log " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void ServiceLog::Line(const std::string &event) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills this call's own struct; localtime would share one between threads.
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::string line =
        std::string(stamp) + " " + program_ + "[" + std::to_string(getpid()) + "]: " + event + "\n";
    // A line the file refuses goes to standard error, unless the echo below prints it anyway.
    // Before Open succeeds there is no descriptor, and without echo the line is dropped.
    if (fd_ >= 0 && write(fd_, line.data(), line.size()) < 0 && !echo_)
        std::fputs(line.c_str(), stderr);
    if (echo_)
        std::fputs(line.c_str(), stderr);
}

std::string LogFilePath(const std::string &root, const std::string &program) {
    return root + "/log/" + program + ".log";
}

} // namespace tobjservice
