// One connection of the agent as a protocol state machine, apart from its
// socket: bytes in, bytes out, or the reason to close. A peer proves the
// cluster key before it gets anything but the agent's nonce; once it has, each
// Sealed frame holds one request and gets one sealed reply. A pipe request is
// asked of the local pipe server without waiting (asking()); its reply comes
// once the loop finds the answer there. After a ConnectPipe that succeeded,
// the connection relays a pipe of this node instead: each Sealed frame then
// holds bytes for the pipe, and the pipe's bytes go back sealed the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agentwire/frame.h"
#include "agentwire/secure.h"
#include "pipe_requests.h"
#include "requests.h"

namespace tobjnode {

class Peer {
public:
    explicit Peer(const tobjplat::net::ClusterKey &key) : key_(key) {}
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // Takes the whole frames at the front of `in` (removing them) and appends
    // the replies to `out`. Stops after the first request that gives a reply
    // or asks a pipe, so a peer's input is served one reply at a time. False
    // when the connection must close: *why says why, for the log.
    bool Take(std::vector<uint8_t> *in, std::vector<uint8_t> *out, std::string *why);

    bool open() const { return channel_.has_value(); }
    unsigned served() const { return served_; }
    // The most bytes of input a peer may have pending in its current state.
    size_t InputBound() const;

    // The stream of the pipe this connection relays (-1 while it relays none),
    // and the peer's bytes that wait to go into it. Take takes no more frames
    // while bytes wait.
    int pipe() const { return pipe_; }
    std::vector<uint8_t> &to_pipe() { return to_pipe_; }
    // Appends the pipe's `size` bytes at `data` to `out`, sealed for the peer.
    void SealFromPipe(const uint8_t *data, size_t size, std::vector<uint8_t> *out);

    // The pipe request in flight: the socket its answer comes on (-1 for
    // none) and its deadline. Take takes no more frames meanwhile.
    int asking() const { return ask_ ? ask_->fd() : -1; }
    PipeAsk::Clock::time_point ask_deadline() const { return ask_->deadline(); }
    // Appends the sealed reply to `out` once the answer is whole (on a
    // successful ConnectPipe the connection then relays the pipe); once the
    // deadline passed, the reply that it did not come.
    void ReadAsk(std::vector<uint8_t> *out);
    void ExpireAsk(std::vector<uint8_t> *out);

private:
    bool Handle(const tobjplat::net::Frame &frame, std::vector<uint8_t> *out, std::string *why);
    void SealReply(const tobjplat::net::Reply &reply, std::vector<uint8_t> *out);

    const tobjplat::net::ClusterKey &key_;
    bool hello_ = false;
    tobjplat::net::Nonce client_{};
    tobjplat::net::Nonce agent_{};
    std::optional<tobjplat::net::Channel> channel_;
    std::unique_ptr<KeyTable> keys_;
    std::unique_ptr<PipeAsk> ask_;
    unsigned served_ = 0;
    int pipe_ = -1;
    std::vector<uint8_t> to_pipe_;
};

} // namespace tobjnode
