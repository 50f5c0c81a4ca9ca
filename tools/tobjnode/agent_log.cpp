// The agent's log file.
#include "agent_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tobjnode {

AgentLog::~AgentLog() {
    if (fd_ >= 0)
        close(fd_);
}

bool AgentLog::Open(const std::string &path, std::string *why) {
    fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd_ < 0) {
        *why = "cannot open the log " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void AgentLog::Line(const std::string &event) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::string line =
        std::string(stamp) + " tobjnode[" + std::to_string(getpid()) + "]: " + event + "\n";
    if (fd_ >= 0 && write(fd_, line.data(), line.size()) < 0 && !echo_)
        std::fputs(line.c_str(), stderr);
    if (echo_)
        std::fputs(line.c_str(), stderr);
}

std::string Printable(const std::string &text, size_t max) {
    std::string shown;
    for (const char c : text.substr(0, max)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            shown += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            shown += hex;
        }
    }
    return text.size() > max ? shown + "..." : shown;
}

} // namespace tobjnode
