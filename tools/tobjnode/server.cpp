// The agent's poll loop over its listener and its connections.
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "peer.h"

namespace tobjnode {
namespace {

using Clock = std::chrono::steady_clock;

// Connections accepted in one turn of the loop, so a flood of them cannot
// starve the connections already there.
constexpr int kAcceptsPerTurn = 64;

struct Connection {
    Connection(int socket, uint64_t number, std::string from, const tobjplat::net::ClusterKey &key,
               Clock::time_point until)
        : fd(socket), id(number), peer_name(std::move(from)), peer(key), deadline(until) {}
    ~Connection() { close(fd); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int fd;
    uint64_t id;
    std::string peer_name;
    Peer peer;
    Clock::time_point deadline;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t out_sent = 0;
    std::string closing; // why it is to be closed; empty while it lives
    std::string drained; // why to close once the output is out (the pipe ended)
};

// Pipe bytes read for the peer in one go: one sealed frame of them.
constexpr size_t kPipeChunk = 16384;

std::string Address(const sockaddr_in &from) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
}

class Loop {
public:
    Loop(int listener, int stop_fd, const tobjplat::net::ClusterKey &key,
         const ServerLimits &limits, AgentLog &log)
        : listener_(listener), stop_fd_(stop_fd), key_(key), limits_(limits), log_(log) {}

    int Run();

private:
    void Accept();
    void Read(Connection &c);
    void Write(Connection &c);
    // Serves what the input holds, once no reply is pending.
    void Advance(Connection &c);
    void Close(Connection &c, const std::string &why);
    // The relayed pipe of a connection: its bytes to the peer, the peer's to it.
    void ReadPipe(Connection &c);
    void WritePipe(Connection &c);
    // Writes what waits for the pipe; true when it all went in.
    bool FlushPipe(Connection &c);
    int Timeout() const;

    int listener_;
    int stop_fd_;
    const tobjplat::net::ClusterKey &key_;
    ServerLimits limits_;
    AgentLog &log_;
    std::vector<std::unique_ptr<Connection>> connections_;
    uint64_t next_id_ = 1;
};

void Loop::Close(Connection &c, const std::string &why) {
    if (c.closing.empty())
        c.closing = why.empty() ? "closed" : why;
}

void Loop::Accept() {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const int fd = accept4(listener_, reinterpret_cast<sockaddr *>(&from), &size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                errno != ECONNABORTED)
                log_.Line(std::string("accept failed: ") + std::strerror(errno));
            return;
        }
        const uint64_t id = next_id_++;
        if (connections_.size() >= limits_.max_connections) {
            close(fd);
            log_.Line("connection " + std::to_string(id) + " from " + Address(from) +
                      " refused: " + std::to_string(connections_.size()) +
                      " connections are open already");
            continue;
        }
        log_.Line("connection " + std::to_string(id) + " from " + Address(from));
        connections_.push_back(std::make_unique<Connection>(fd, id, Address(from), key_,
                                                            Clock::now() + limits_.handshake));
    }
}

void Loop::Advance(Connection &c) {
    // A relay's frames go into the pipe one at a time, as far as it takes them.
    for (;;) {
        if (!c.closing.empty() || c.out_sent < c.out.size())
            return;
        c.out.clear();
        c.out_sent = 0;
        const bool was_open = c.peer.open();
        const bool was_relaying = c.peer.pipe() >= 0;
        const unsigned served = c.peer.served();
        std::string why;
        if (!c.peer.Take(&c.in, &c.out, &why)) {
            Close(c, why);
            return;
        }
        if (!was_open && c.peer.open()) {
            log_.Line("connection " + std::to_string(c.id) + ": peer proved the cluster key");
            c.deadline = Clock::now() + limits_.idle;
        }
        if (c.peer.served() != served)
            c.deadline = Clock::now() + limits_.idle;
        if (!was_relaying && c.peer.pipe() >= 0)
            log_.Line("connection " + std::to_string(c.id) + ": relays a pipe");
        if (!c.out.empty()) {
            Write(c);
            return;
        }
        if (c.peer.to_pipe().empty() || !FlushPipe(c) || c.in.empty())
            return;
    }
}

void Loop::ReadPipe(Connection &c) {
    if (!c.closing.empty() || !c.drained.empty() || c.out_sent < c.out.size())
        return;
    uint8_t chunk[kPipeChunk];
    const ssize_t n = recv(c.peer.pipe(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        // What the pipe sent before its end still goes to the peer.
        c.drained = "the pipe's other end closed";
        if (c.out_sent == c.out.size())
            Close(c, c.drained);
        return;
    }
    c.out.clear();
    c.out_sent = 0;
    c.peer.SealFromPipe(chunk, static_cast<size_t>(n), &c.out);
    c.deadline = Clock::now() + limits_.idle;
    Write(c);
}

bool Loop::FlushPipe(Connection &c) {
    std::vector<uint8_t> &bytes = c.peer.to_pipe();
    while (!bytes.empty() && c.closing.empty()) {
        const ssize_t n =
            send(c.peer.pipe(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.erase(bytes.begin(), bytes.begin() + n);
            c.deadline = Clock::now() + limits_.idle;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        Close(c, "the pipe's other end closed");
        return false;
    }
    return c.closing.empty();
}

void Loop::WritePipe(Connection &c) {
    // The pipe took it all: the peer's next frames come next.
    if (FlushPipe(c) && !c.in.empty())
        Advance(c);
}

void Loop::Read(Connection &c) {
    const size_t bound = c.peer.InputBound();
    if (c.in.size() >= bound)
        return;
    const size_t before = c.in.size();
    c.in.resize(bound);
    const ssize_t n = recv(c.fd, c.in.data() + before, bound - before, 0);
    c.in.resize(before + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0) {
        // What the peer sent its pipe before it closed still goes in, if the pipe takes it now.
        if (c.peer.pipe() >= 0)
            FlushPipe(c);
        Close(c, c.in.empty() ? "the peer closed" : "the peer closed in the middle of a frame");
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            Close(c, std::string("receive failed: ") + std::strerror(errno));
        return;
    }
    Advance(c);
}

void Loop::Write(Connection &c) {
    while (c.out_sent < c.out.size()) {
        const ssize_t n =
            send(c.fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.out_sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        Close(c, std::string("send failed: ") + std::strerror(errno));
        return;
    }
    if (!c.drained.empty()) {
        Close(c, c.drained);
        return;
    }
    // The reply is out: what the peer sent meanwhile comes next.
    if (!c.in.empty())
        Advance(c);
}

int Loop::Timeout() const {
    if (connections_.empty())
        return -1;
    Clock::time_point nearest = Clock::time_point::max();
    for (const auto &c : connections_)
        nearest = std::min(nearest, c->deadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 60000));
}

int Loop::Run() {
    std::vector<pollfd> fds;
    std::vector<size_t> pipe_at; // each connection's pipe entry in fds, 0 for none
    for (;;) {
        fds.clear();
        pipe_at.clear();
        fds.push_back({stop_fd_, POLLIN, 0});
        fds.push_back({listener_, POLLIN, 0});
        for (const auto &c : connections_) {
            const bool sending = c->out_sent < c->out.size();
            short events = 0;
            if (sending)
                events |= POLLOUT;
            else if (c->in.size() < c->peer.InputBound() && c->peer.to_pipe().empty())
                events |= POLLIN;
            fds.push_back({c->fd, events, 0});
        }
        for (const auto &c : connections_) {
            pipe_at.push_back(0);
            if (c->peer.pipe() < 0 || !c->drained.empty())
                continue;
            const short events = !c->peer.to_pipe().empty()            ? POLLOUT
                                 : c->out_sent == c->out.size() ? POLLIN
                                                                        : 0;
            pipe_at.back() = fds.size();
            // Left out while it waits on the peer, so that its hang-up cannot spin the loop.
            fds.push_back({events != 0 ? c->peer.pipe() : -1, events, 0});
        }
        if (poll(fds.data(), fds.size(), Timeout()) < 0) {
            if (errno == EINTR)
                continue;
            log_.Line(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        if (fds[0].revents != 0)
            return 0;
        // Connections first, by their place in this turn's list; new ones after.
        const size_t known = connections_.size();
        for (size_t i = 0; i < known; ++i) {
            Connection &c = *connections_[i];
            const short revents = fds[i + 2].revents;
            if (revents & POLLOUT)
                Write(c);
            if (revents & (POLLIN | POLLHUP | POLLERR))
                Read(c);
            if (pipe_at[i] != 0) {
                const short pipe_events = fds[pipe_at[i]].revents;
                if (pipe_events & POLLOUT)
                    WritePipe(c);
                if (pipe_events & (POLLIN | POLLHUP | POLLERR))
                    ReadPipe(c);
            }
            if (c.closing.empty() && Clock::now() >= c.deadline)
                Close(c, c.peer.open() ? "idle for too long" : "timed out in the handshake");
        }
        if (fds[1].revents & POLLIN)
            Accept();
        std::erase_if(connections_, [this](const std::unique_ptr<Connection> &c) {
            if (c->closing.empty())
                return false;
            log_.Line("connection " + std::to_string(c->id) + " from " + c->peer_name +
                      " closed after " + std::to_string(c->peer.served()) +
                      " requests: " + c->closing);
            return true;
        });
    }
}

} // namespace

int Serve(int listener, int stop_fd, const tobjplat::net::ClusterKey &key,
          const ServerLimits &limits, AgentLog &log) {
    Loop loop(listener, stop_fd, key, limits, log);
    return loop.Run();
}

} // namespace tobjnode
