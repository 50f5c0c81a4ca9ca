// Frames of the node agent's protocol, as they stand on the wire:
//
//   bytes 0-3  length N of what follows (big-endian), 2 <= N <= the reader's bound
//   byte  4    protocol version (kVersion)
//   byte  5    frame type
//   bytes 6-   body, N - 2 bytes
//
// The length is checked against a hard bound before anything is buffered for
// the body, so a peer cannot make the other side hold more than one bounded
// frame. Each type has a fixed body size or a bounded one; nothing is
// negotiated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tobjplat::net {

inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kHeaderSize = 6;
inline constexpr size_t kNonceSize = 32;
inline constexpr size_t kProofSize = 32;
// Authentication tag of a sealed frame.
inline constexpr size_t kTagSize = 16;

// A request names one key path or value name; 16 KiB holds the longest the
// registry allows many times over, and bounds what a peer may make the agent buffer.
inline constexpr size_t kMaxRequestFrame = 16 * 1024;
// A reply carries at most one value's data (kMaxValueData) beside its name.
inline constexpr size_t kMaxReplyFrame = 320 * 1024;

enum class FrameType : uint8_t {
    Hello = 1,       // client -> agent: the client's nonce
    Challenge = 2,   // agent -> client: the agent's nonce
    ClientProof = 3, // client -> agent: MAC of both nonces under the cluster key
    AgentProof = 4,  // agent -> client: the same for the agent's role
    Sealed = 5,      // either way: one request or reply, sealed for its direction
};

struct Frame {
    FrameType type = FrameType::Hello;
    uint8_t header[kHeaderSize] = {};
    std::vector<uint8_t> body;
};

enum class Decode {
    NeedMore, // the bytes hold no whole frame yet
    Done,     // *frame holds the first frame, *used its size on the wire
    Bad,      // the bytes can never become a valid frame; *why says why
};

// Takes the first frame from `size` bytes at `data`. `max_frame` bounds the
// length field (version, type and body). A header is judged as soon as its six
// bytes are there, so a bad length or version fails without waiting for a body.
Decode DecodeFrame(const uint8_t *data, size_t size, size_t max_frame, Frame *frame, size_t *used,
                   std::string *why);

// The wire bytes of a frame of `type` with `body`.
std::vector<uint8_t> EncodeFrame(FrameType type, const uint8_t *body, size_t size);
// The header of a frame of `type` whose body has `size` bytes.
void EncodeHeader(FrameType type, size_t size, uint8_t header[kHeaderSize]);

} // namespace tobjplat::net
