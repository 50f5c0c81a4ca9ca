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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peer.h"

namespace tobjnode {
namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    Connection(int socket, uint64_t number, uint32_t source, std::string from,
               const tobjplat::net::ClusterKey &key, Clock::time_point until)
        : fd(socket), id(number), address(source), peer_name(std::move(from)), peer(key),
          deadline(until) {}
    ~Connection() { close(fd); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int fd;
    uint64_t id;
    uint32_t address; // the source address, network order
    std::string peer_name;
    Peer peer;
    Clock::time_point deadline;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t out_sent = 0;
    std::string closing; // why it is to be closed; empty while it lives
    Ending ending = Ending::Failed; // what became of it, while it had not proven the key
    bool heard = false;             // the peer has sent something
    std::string drained; // why to close once the output is out (the pipe ended)

    bool live() const { return closing.empty(); }
    bool unproven() const { return live() && !peer.open(); }
};

// Connections accepted in one turn of the loop, so a flood of them cannot
// starve the connections already there.
constexpr int kAcceptsPerTurn = 64;
// How long the loop leaves the listener alone when the system gives no more
// descriptors: a listener that stays readable would otherwise spin the loop.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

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
        : listener_(listener), stop_fd_(stop_fd), key_(key), limits_(limits), log_(log),
          strangers_(log) {
        limits_.max_connections = std::max<size_t>(limits_.max_connections, 2);
        limits_.max_unproven =
            std::clamp<size_t>(limits_.max_unproven, 1, limits_.max_connections - 1);
        limits_.max_unproven_per_address =
            std::clamp<size_t>(limits_.max_unproven_per_address, 1, limits_.max_unproven);
    }

    int Run();

private:
    void Accept();
    // Takes the accepted socket `fd` in, making room for it or refusing it.
    void Admit(int fd, const sockaddr_in &from);
    // The unproven connection to drop for a newcomer from `address`; null
    // when no bound needs it.
    Connection *Victim(uint32_t address) const;
    // The answer of a connection's pipe request has come, or its time is up.
    void ReadAsk(Connection &c);
    void ExpireAsk(Connection &c);
    void Read(Connection &c);
    void Write(Connection &c);
    // Serves what the input holds, once no reply is pending.
    void Advance(Connection &c);
    void Close(Connection &c, const std::string &why, Ending ending = Ending::Failed);
    // The line of a connection that goes.
    void LogClosed(const Connection &c);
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
    StrangerLog strangers_;
    std::vector<std::unique_ptr<Connection>> connections_; // oldest first
    uint64_t next_id_ = 1;
    Clock::time_point accept_pause_{};
};

void Loop::Close(Connection &c, const std::string &why, Ending ending) {
    if (c.closing.empty()) {
        c.closing = why.empty() ? "closed" : why;
        c.ending = ending;
    }
}

void Loop::LogClosed(const Connection &c) {
    const std::string line = "connection " + std::to_string(c.id) + " from " + c.peer_name +
                             " closed after " + std::to_string(c.peer.served()) +
                             " requests: " + c.closing;
    if (c.peer.open())
        log_.Line(line);
    else
        strangers_.Line(line, c.ending);
}

void Loop::Accept() {
    if (Clock::now() < accept_pause_)
        return;
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const int fd = accept4(listener_, reinterpret_cast<sockaddr *>(&from), &size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            Admit(fd, from);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            accept_pause_ = Clock::now() + kAcceptPause;
        strangers_.Line(std::string("accept failed: ") + std::strerror(errno), Ending::NotAccepted);
        return;
    }
}

Connection *Loop::Victim(uint32_t address) const {
    size_t live = 0;
    size_t unproven = 0;
    std::map<uint32_t, size_t> per_address;
    for (const auto &c : connections_) {
        live += c->live() ? 1 : 0;
        if (c->unproven()) {
            ++unproven;
            ++per_address[c->address];
        }
    }
    uint32_t from = address;
    if (per_address[address] < limits_.max_unproven_per_address) {
        if (unproven < limits_.max_unproven && live < limits_.max_connections)
            return nullptr;
        // The address that holds most; of equals, the one of the oldest connection.
        size_t most = 0;
        for (const auto &c : connections_)
            if (c->unproven() && per_address[c->address] > most) {
                most = per_address[c->address];
                from = c->address;
            }
        if (most == 0)
            return nullptr;
    }
    // Of that address, the oldest that has sent nothing yet, else the oldest:
    // a peer with the key speaks at once, an idle stranger never does.
    Connection *oldest = nullptr;
    for (const auto &c : connections_)
        if (c->unproven() && c->address == from) {
            if (!c->heard)
                return c.get();
            if (oldest == nullptr)
                oldest = c.get();
        }
    return oldest;
}

void Loop::Admit(int fd, const sockaddr_in &from) {
    const uint64_t id = next_id_++;
    const std::string name = Address(from);
    const uint32_t address = from.sin_addr.s_addr;
    if (Connection *victim = Victim(address)) {
        Close(*victim, "dropped for a newer connection", Ending::Dropped);
    } else {
        const size_t live = static_cast<size_t>(std::count_if(
            connections_.begin(), connections_.end(), [](const auto &c) { return c->live(); }));
        if (live >= limits_.max_connections) {
            close(fd);
            strangers_.Line("connection " + std::to_string(id) + " from " + name + " refused: " +
                                std::to_string(live) +
                                " connections are open already, each of a peer that proved the key",
                            Ending::Refused);
            return;
        }
    }
    connections_.push_back(std::make_unique<Connection>(fd, id, address, name, key_,
                                                        Clock::now() + limits_.handshake));
    // A peer's hello is usually there already: taken now, it shows the
    // connection speaks before the next newcomer looks for room.
    Read(*connections_.back());
}

void Loop::ReadAsk(Connection &c) {
    if (!c.closing.empty() || c.out_sent < c.out.size())
        return;
    c.out.clear();
    c.out_sent = 0;
    c.peer.ReadAsk(&c.out);
    if (c.out.empty())
        return;
    c.deadline = Clock::now() + limits_.idle;
    if (c.peer.pipe() >= 0)
        log_.Line("connection " + std::to_string(c.id) + ": relays a pipe");
    Write(c);
}

void Loop::ExpireAsk(Connection &c) {
    c.out.clear();
    c.out_sent = 0;
    c.peer.ExpireAsk(&c.out);
    c.deadline = Clock::now() + limits_.idle;
    Write(c);
}

void Loop::Advance(Connection &c) {
    // A relay's frames go into the pipe one at a time, as far as it takes them.
    for (;;) {
        if (!c.closing.empty() || c.out_sent < c.out.size())
            return;
        c.out.clear();
        c.out_sent = 0;
        const bool was_open = c.peer.open();
        const unsigned served = c.peer.served();
        std::string why;
        if (!c.peer.Take(&c.in, &c.out, &why)) {
            Close(c, why);
            return;
        }
        if (!was_open && c.peer.open()) {
            log_.Line("connection " + std::to_string(c.id) + " from " + c.peer_name +
                      ": peer proved the cluster key");
            c.deadline = Clock::now() + limits_.idle;
        }
        if (c.peer.served() != served)
            c.deadline = Clock::now() + limits_.idle;
        // A slow pipe server does not make the peer look idle.
        if (c.peer.asking() >= 0)
            c.deadline = std::max(c.deadline, c.peer.ask_deadline());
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
    c.heard = c.heard || n > 0;
    if (n == 0) {
        // What the peer sent its pipe before it closed still goes in, if the pipe takes it now.
        if (c.peer.pipe() >= 0)
            FlushPipe(c);
        Close(c, c.in.empty() ? "the peer closed" : "the peer closed in the middle of a frame",
              Ending::PeerClosed);
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            Close(c, std::string("receive failed: ") + std::strerror(errno), Ending::PeerClosed);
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
        Close(c, std::string("send failed: ") + std::strerror(errno), Ending::PeerClosed);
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
    Clock::time_point nearest = strangers_.due();
    for (const auto &c : connections_) {
        nearest = std::min(nearest, c->deadline);
        if (c->peer.asking() >= 0)
            nearest = std::min(nearest, c->peer.ask_deadline());
    }
    if (accept_pause_ > Clock::now())
        nearest = std::min(nearest, accept_pause_);
    if (nearest == Clock::time_point::max())
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 60000));
}

int Loop::Run() {
    std::vector<pollfd> fds;
    // Each connection's entry in fds for its pipe or its pipe request, 0 for none.
    std::vector<size_t> side_at;
    for (;;) {
        fds.clear();
        side_at.clear();
        fds.push_back({stop_fd_, POLLIN, 0});
        fds.push_back({Clock::now() < accept_pause_ ? -1 : listener_, POLLIN, 0});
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
            side_at.push_back(0);
            if (c->peer.asking() >= 0) {
                side_at.back() = fds.size();
                fds.push_back({c->peer.asking(), POLLIN, 0});
                continue;
            }
            if (c->peer.pipe() < 0 || !c->drained.empty())
                continue;
            const short events = !c->peer.to_pipe().empty()            ? POLLOUT
                                 : c->out_sent == c->out.size() ? POLLIN
                                                                        : 0;
            side_at.back() = fds.size();
            // Left out while it waits on the peer, so that its hang-up cannot spin the loop.
            fds.push_back({events != 0 ? c->peer.pipe() : -1, events, 0});
        }
        if (poll(fds.data(), fds.size(), Timeout()) < 0) {
            if (errno == EINTR)
                continue;
            log_.Line(std::string("poll failed: ") + std::strerror(errno));
            strangers_.Flush();
            return 1;
        }
        if (fds[0].revents != 0) {
            strangers_.Flush();
            return 0;
        }
        // Connections first, by their place in this turn's list; new ones after.
        const size_t known = connections_.size();
        for (size_t i = 0; i < known; ++i) {
            Connection &c = *connections_[i];
            const short revents = fds[i + 2].revents;
            if (revents & POLLOUT)
                Write(c);
            if (revents & (POLLIN | POLLHUP | POLLERR))
                Read(c);
            if (side_at[i] != 0) {
                const pollfd &side = fds[side_at[i]];
                if (side.fd == c.peer.asking()) {
                    if (side.revents != 0)
                        ReadAsk(c);
                } else {
                    if (side.revents & POLLOUT)
                        WritePipe(c);
                    if (side.revents & (POLLIN | POLLHUP | POLLERR))
                        ReadPipe(c);
                }
            }
            const Clock::time_point now = Clock::now();
            if (c.closing.empty() && c.peer.asking() >= 0 && now >= c.peer.ask_deadline())
                ExpireAsk(c);
            if (c.closing.empty() && now >= c.deadline)
                Close(c, c.peer.open() ? "idle for too long" : "timed out in the handshake",
                      Ending::TimedOut);
        }
        if (fds[1].revents & POLLIN)
            Accept();
        std::erase_if(connections_, [this](const std::unique_ptr<Connection> &c) {
            if (c->closing.empty())
                return false;
            LogClosed(*c);
            return true;
        });
        strangers_.Tick(Clock::now());
    }
}

} // namespace

int Serve(int listener, int stop_fd, const tobjplat::net::ClusterKey &key,
          const ServerLimits &limits, AgentLog &log) {
    Loop loop(listener, stop_fd, key, limits, log);
    return loop.Run();
}

} // namespace tobjnode
