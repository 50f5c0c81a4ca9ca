// One connection of the agent as a protocol state machine, apart from its
// socket: bytes in, bytes out, or the reason to close. A peer proves the
// cluster key before it gets anything but the agent's nonce; once it has, each
// Sealed frame holds one request and gets one sealed reply.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/frame.h"
#include "net/secure.h"
#include "requests.h"

namespace tobjnode {

class Peer {
public:
    explicit Peer(const tobjplat::net::ClusterKey &key) : key_(key) {}

    // Takes the whole frames at the front of `in` (removing them) and appends
    // the replies to `out`. Stops after the first request that gives a reply,
    // so a peer's input is served one reply at a time. False when the
    // connection must close: *why says why, for the log.
    bool Take(std::vector<uint8_t> *in, std::vector<uint8_t> *out, std::string *why);

    bool open() const { return channel_.has_value(); }
    unsigned served() const { return served_; }
    // The most bytes of input a peer may have pending in its current state.
    size_t InputBound() const;

private:
    bool Handle(const tobjplat::net::Frame &frame, std::vector<uint8_t> *out, std::string *why);

    const tobjplat::net::ClusterKey &key_;
    bool hello_ = false;
    tobjplat::net::Nonce client_{};
    tobjplat::net::Nonce agent_{};
    std::optional<tobjplat::net::Channel> channel_;
    std::unique_ptr<KeyTable> keys_;
    unsigned served_ = 0;
};

} // namespace tobjnode
