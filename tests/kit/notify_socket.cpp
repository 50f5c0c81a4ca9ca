// The notification socket of the tests (the host's sockets: compiled alone).
#include "kit/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kit {
namespace {

// Compares whole lines, so "READY" doesn't match "READY=1". In "READY=1\nSTATUS=up" the first line
// spans 0 to 7; the second starts at 8 and, with no further "\n", ends at the message's size, 17.
bool HoldsLine(const std::string &message, const std::string &line) {
    size_t at = 0;
    while (at <= message.size()) {
        const size_t end = std::min(message.find('\n', at), message.size());
        if (message.compare(at, end - at, line) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace

NotifySocket::NotifySocket() {
    if (dir_.path().empty())
        return;
    path_ = dir_.path() + "/notify";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating null must both fit. Otherwise fd_ stays -1 and open() tells the
    // caller.
    if (path_.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    // Non-blocking, because Received() reads until recv fails. Close-on-exec keeps the socket out
    // of the programs a test starts.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

NotifySocket::~NotifySocket() {
    if (fd_ >= 0)
        close(fd_);
}

// Each datagram becomes one entry, cut at 4096 bytes. The list only grows, and the caller gets a
// copy of all of it; without a socket recv fails at once.
std::vector<std::string> NotifySocket::Received() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0)
            break;
        received_.emplace_back(buffer, static_cast<size_t>(n));
    }
    return received_;
}

// Searches every message since the socket was opened, so a line that came before the call is found
// too, and found again by a later call.
std::string NotifySocket::WaitFor(const std::string &line, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const std::string &message : Received())
            if (HoldsLine(message, line))
                return message;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Checked after the search, so even a limit of 0 looks once at what has already arrived.
        if (left.count() <= 0 || fd_ < 0)
            return "";
        pollfd p{fd_, POLLIN, 0};
        // The result isn't needed: after a message, a timeout or a signal, the next round searches
        // again and waits only for the time left.
        poll(&p, 1, static_cast<int>(left.count()));
    }
}

NotifySocketInEnvironment::NotifySocketInEnvironment(const NotifySocket &socket) {
    setenv("NOTIFY_SOCKET", socket.path().c_str(), 1);
}

NotifySocketInEnvironment::~NotifySocketInEnvironment() {
    unsetenv("NOTIFY_SOCKET");
}

} // namespace kit
