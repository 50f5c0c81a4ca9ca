/*
 * Opens a batch of Unix stream connections to one socket in the node's pipes folder and sends
 * nothing on them. The constructor stops at the first failure, so callers compare connected() with
 * the count they asked for; the descriptors stay open until the destructor. Answers() reads
 * whatever has come without waiting, and an answer once read is not given again.
 */
#include "idle_clients.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

namespace mgrtest {

IdleClients::IdleClients(const std::string &root, const std::string &name, size_t count) {
    const int folder = open((root + "/pipes").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    // Through the folder's descriptor: a long root still fits the address.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder,
                  name.c_str());
    for (size_t i = 0; i < count; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            close(fd);
            break;
        }
        fds_.push_back(fd);
    }
    close(folder);
}

IdleClients::~IdleClients() {
    for (const int fd : fds_)
        close(fd);
}

std::vector<uint32_t> IdleClients::Answers() const {
    std::vector<uint32_t> statuses;
    for (const int fd : fds_) {
        pollfd p{fd, POLLIN, 0};
        // A client with nothing to read yet adds no entry, so positions in the result do not match
        // those in fds_.
        if (poll(&p, 1, 0) != 1)
            continue;
        // An answer: status (4, little-endian), time-out (4), free (1).
        uint8_t answer[9] = {};
        const ssize_t n = recv(fd, answer, sizeof answer, MSG_DONTWAIT);
        if (n != static_cast<ssize_t>(sizeof answer)) {
            statuses.push_back(kClosedWithoutAnswer);
            continue;
        }
        statuses.push_back(uint32_t(answer[0]) | uint32_t(answer[1]) << 8 |
                           uint32_t(answer[2]) << 16 | uint32_t(answer[3]) << 24);
    }
    return statuses;
}

} // namespace mgrtest
