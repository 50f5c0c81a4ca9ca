// Pipe streams over a Unix socket of this node.
#include "pipes/pipe_stream.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"

namespace tobjplat::pipes {
namespace {

bool PeerGone(int err) { return err == EPIPE || err == ECONNRESET || err == ENOTCONN; }

class Socket final : public Stream {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() override { close(fd_); }

    DWORD Read(void *buffer, size_t count, size_t *moved) override {
        *moved = 0;
        if (count == 0)
            return ERROR_SUCCESS;
        for (;;) {
            const ssize_t n = recv(fd_, buffer, count, 0);
            if (n > 0) {
                *moved = static_cast<size_t>(n);
                return ERROR_SUCCESS;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n == 0 || PeerGone(errno) ? ERROR_BROKEN_PIPE : Win32ErrorFromErrno(errno);
        }
    }

    DWORD Write(const void *buffer, size_t count, size_t *moved) override {
        const auto *p = static_cast<const uint8_t *>(buffer);
        *moved = 0;
        while (*moved < count) {
            // MSG_NOSIGNAL: a peer that is gone is an error code, never a SIGPIPE.
            const ssize_t n = send(fd_, p + *moved, count - *moved, MSG_NOSIGNAL);
            if (n > 0) {
                *moved += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && !PeerGone(errno) ? Win32ErrorFromErrno(errno) : ERROR_NO_DATA;
        }
        return ERROR_SUCCESS;
    }

    DWORD Peek(void *buffer, size_t count, size_t *copied, size_t *available) override {
        *copied = 0;
        *available = 0;
        int waiting = 0;
        if (ioctl(fd_, FIONREAD, &waiting) != 0)
            return Win32ErrorFromErrno(errno);
        if (waiting == 0) {
            // Nothing waits: the stream is either quiet or at its end.
            uint8_t probe = 0;
            const ssize_t n = recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && PeerGone(errno)))
                return ERROR_BROKEN_PIPE;
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return Win32ErrorFromErrno(errno);
            if (n > 0)
                waiting = 1; // arrived since the count was taken
        }
        *available = static_cast<size_t>(waiting);
        if (buffer != nullptr && count > 0) {
            const ssize_t n = recv(fd_, buffer, count, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0)
                *copied = static_cast<size_t>(n);
        }
        return ERROR_SUCCESS;
    }

    void Shutdown() override { shutdown(fd_, SHUT_RDWR); }

private:
    int fd_;
};

} // namespace

std::shared_ptr<Stream> SocketStream(int fd) { return std::make_shared<Socket>(fd); }

} // namespace tobjplat::pipes
