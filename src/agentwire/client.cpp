// The agent client: a blocking socket whose every wait is bounded by poll.
#include "agentwire/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace tobjplat::net {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, RemainingMs(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool SendAll(int fd, const std::vector<uint8_t> &bytes, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

// One whole frame, within the deadline and the bound.
bool ReceiveFrame(int fd, size_t max_frame, Clock::time_point deadline, Frame *frame) {
    std::vector<uint8_t> buffer;
    for (;;) {
        size_t used = 0;
        std::string why;
        switch (DecodeFrame(buffer.data(), buffer.size(), max_frame, frame, &used, &why)) {
        case Decode::Done:
            return used == buffer.size(); // the agent never sends ahead of a request
        case Decode::Bad:
            return false;
        case Decode::NeedMore:
            break;
        }
        if (!WaitFor(fd, POLLIN, deadline))
            return false;
        uint8_t chunk[16384];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        buffer.insert(buffer.end(), chunk, chunk + n);
    }
}

// A non-blocking connect, bounded by the deadline.
int Connect(uint32_t address, uint16_t port, uint32_t source, Clock::time_point deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    if (source != 0) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = source;
        // The port is chosen at the connect, by the whole address pair: a bind
        // that chose it would search every port of the address in use, the
        // closed connections that linger among them, and a node that notifies
        // often holds thousands of those.
        setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        // Without that address here the system's choice of source will do.
        (void)bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from);
    }
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        int error = errno;
        if (error == EINPROGRESS && WaitFor(fd, POLLOUT, deadline)) {
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
        } else if (error == EINPROGRESS) {
            error = ETIMEDOUT;
        }
        if (error != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

} // namespace

DWORD AgentConnection::Open(uint32_t address, uint16_t port, uint32_t source, const ClusterKey &key,
                            std::chrono::milliseconds limit,
                            std::unique_ptr<AgentConnection> *opened) {
    if (!StartCrypto())
        return ERROR_GEN_FAILURE;
    const Clock::time_point deadline = Clock::now() + limit;
    const int fd = Connect(address, port, source, deadline);
    if (fd < 0)
        return ERROR_BAD_NETPATH;
    auto fail = [fd](DWORD error) {
        close(fd);
        return error;
    };
    const Nonce mine = FreshNonce();
    if (!SendAll(fd, EncodeFrame(FrameType::Hello, mine.data(), mine.size()), deadline))
        return fail(ERROR_BAD_NETPATH);
    Frame frame;
    if (!ReceiveFrame(fd, kMaxReplyFrame, deadline, &frame) || frame.type != FrameType::Challenge)
        return fail(ERROR_BAD_NETPATH);
    Nonce theirs;
    std::copy(frame.body.begin(), frame.body.end(), theirs.begin());
    const Proof proof = MakeProof(key, Role::Client, mine, theirs);
    if (!SendAll(fd, EncodeFrame(FrameType::ClientProof, proof.data(), proof.size()), deadline))
        return fail(ERROR_ACCESS_DENIED);
    // From here on an agent that hangs up has refused our proof.
    if (!ReceiveFrame(fd, kMaxReplyFrame, deadline, &frame) ||
        frame.type != FrameType::AgentProof ||
        !CheckProof(key, Role::Agent, mine, theirs, frame.body.data()))
        return fail(ERROR_ACCESS_DENIED);
    Endpoint endpoint;
    endpoint.address = address;
    endpoint.port = port;
    endpoint.source = source;
    endpoint.key = key;
    opened->reset(new AgentConnection(fd, Channel(key, Role::Client, mine, theirs), endpoint));
    return ERROR_SUCCESS;
}

AgentConnection::~AgentConnection() {
    if (fd_ >= 0)
        close(fd_);
}

DWORD AgentConnection::NextFrame(const Clock::time_point *deadline, Frame *frame) {
    for (;;) {
        size_t used = 0;
        std::string why;
        switch (DecodeFrame(in_.data(), in_.size(), kMaxReplyFrame, frame, &used, &why)) {
        case Decode::Done:
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));
            return ERROR_SUCCESS;
        case Decode::Bad:
            return ERROR_UNEXP_NET_ERR;
        case Decode::NeedMore:
            break;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, deadline ? RemainingMs(*deadline) : -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return ERROR_SEM_TIMEOUT;
        if (ready < 0)
            return ERROR_UNEXP_NET_ERR;
        uint8_t chunk[16384];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == ENOTCONN)))
            return in_.empty() ? ERROR_BROKEN_PIPE : ERROR_UNEXP_NET_ERR;
        if (n < 0)
            return ERROR_UNEXP_NET_ERR;
        in_.insert(in_.end(), chunk, chunk + n);
    }
}

bool AgentConnection::Exchange(const Request &request, Reply *reply, bool *gone) {
    const Clock::time_point deadline = Clock::now() + kReplyLimit;
    *gone = false;
    if (!SendAll(fd_, channel_.Seal(EncodeRequest(request)), deadline)) {
        *gone = true;
        return false;
    }
    Frame frame;
    const DWORD next = NextFrame(&deadline, &frame);
    if (next == ERROR_BROKEN_PIPE)
        *gone = true;
    std::vector<uint8_t> plain;
    // The agent sends nothing ahead of a reply, except a pipe's first bytes
    // right after it accepted a ConnectPipe.
    return next == ERROR_SUCCESS && channel_.Open(frame, &plain) && DecodeReply(plain, reply) &&
           (in_.empty() || request.op == Op::ConnectPipe);
}

bool AgentConnection::Redial() {
    std::unique_ptr<AgentConnection> fresh;
    if (Open(endpoint_.address, endpoint_.port, endpoint_.source, endpoint_.key, kConnectLimit,
             &fresh) != ERROR_SUCCESS)
        return false;
    close(fd_);
    fd_ = fresh->fd_;
    fresh->fd_ = -1;
    channel_ = fresh->channel_;
    in_.clear();
    return true;
}

DWORD AgentConnection::Call(const Request &request, Reply *reply) {
    std::lock_guard<std::mutex> hold(lock_);
    std::lock_guard<std::mutex> receiving(receive_lock_);
    std::lock_guard<std::mutex> sealing(channel_lock_);
    if (broken_ || relaying_)
        return ERROR_UNEXP_NET_ERR;
    // Only a connection on which no key of the agent's is open can be swapped
    // for a fresh one: a key's number belongs to the connection it came on.
    const bool may_redial = idle_ && open_keys_ == 0 && request.key == 0;
    idle_ = false;
    bool gone = false;
    bool done = Exchange(request, reply, &gone);
    if (!done && gone && may_redial && Redial())
        done = Exchange(request, reply, &gone);
    if (!done) {
        broken_ = true;
        return ERROR_UNEXP_NET_ERR;
    }
    last_use_ = Clock::now();
    if (reply->status == ERROR_SUCCESS && request.op == Op::OpenKey)
        ++open_keys_;
    if (reply->status == ERROR_SUCCESS && request.op == Op::CloseKey && open_keys_ > 0)
        --open_keys_;
    if (reply->status == ERROR_SUCCESS && request.op == Op::ConnectPipe)
        relaying_ = true;
    return ERROR_SUCCESS;
}

bool AgentConnection::Reusable() {
    std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
    if (!hold.owns_lock()) {
        // A request is under way on it: it lives, unless that request broke it.
        std::lock_guard<std::mutex> sealing(channel_lock_);
        return !broken_ && !relaying_;
    }
    std::lock_guard<std::mutex> receiving(receive_lock_);
    std::lock_guard<std::mutex> sealing(channel_lock_);
    if (broken_ || relaying_ || !in_.empty())
        return false;
    // Between requests the agent sends nothing: anything to read is its end.
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) == 0;
}

void AgentConnection::MarkIdle() {
    std::lock_guard<std::mutex> sealing(channel_lock_);
    idle_ = true;
}

Clock::time_point AgentConnection::LastUse() {
    std::lock_guard<std::mutex> sealing(channel_lock_);
    return last_use_;
}

DWORD AgentConnection::SendData(const uint8_t *data, size_t size) {
    std::lock_guard<std::mutex> hold(lock_);
    const Clock::time_point deadline = Clock::now() + kReplyLimit;
    for (size_t at = 0; at < size; at += kMaxPipeChunk) {
        std::vector<uint8_t> wire;
        {
            std::lock_guard<std::mutex> sealing(channel_lock_);
            if (broken_)
                return ERROR_NO_DATA;
            wire = channel_.Seal({data + at, data + std::min(size, at + kMaxPipeChunk)});
        }
        if (!SendAll(fd_, wire, deadline))
            return ERROR_NO_DATA;
    }
    return ERROR_SUCCESS;
}

DWORD AgentConnection::ReceiveData(int timeout_ms, std::vector<uint8_t> *data) {
    std::lock_guard<std::mutex> receiving(receive_lock_);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    Frame frame;
    if (const DWORD error = NextFrame(timeout_ms < 0 ? nullptr : &deadline, &frame);
        error != ERROR_SUCCESS)
        return error;
    std::lock_guard<std::mutex> sealing(channel_lock_);
    if (broken_ || !channel_.Open(frame, data)) {
        broken_ = true;
        return ERROR_UNEXP_NET_ERR;
    }
    return ERROR_SUCCESS;
}

void AgentConnection::Shutdown() { shutdown(fd_, SHUT_RDWR); }

} // namespace tobjplat::net
