// The frame codec of the node agent's protocol.
#include "agentwire/frame.h"

#include <cstring>

namespace tobjplat::net {
namespace {

// The body size each type allows: exactly `fixed`, or (fixed 0) from kTagSize
// up to the reader's bound.
size_t FixedBody(FrameType type) {
    switch (type) {
    case FrameType::Hello:
    case FrameType::Challenge:
        return kNonceSize;
    case FrameType::ClientProof:
    case FrameType::AgentProof:
        return kProofSize;
    case FrameType::Sealed:
        return 0;
    }
    return 0;
}

bool KnownType(uint8_t type) {
    return type >= static_cast<uint8_t>(FrameType::Hello) &&
           type <= static_cast<uint8_t>(FrameType::Sealed);
}

} // namespace

void EncodeHeader(FrameType type, size_t size, uint8_t header[kHeaderSize]) {
    const uint32_t length = static_cast<uint32_t>(size + 2);
    header[0] = static_cast<uint8_t>(length >> 24);
    header[1] = static_cast<uint8_t>(length >> 16);
    header[2] = static_cast<uint8_t>(length >> 8);
    header[3] = static_cast<uint8_t>(length);
    header[4] = kVersion;
    header[5] = static_cast<uint8_t>(type);
}

std::vector<uint8_t> EncodeFrame(FrameType type, const uint8_t *body, size_t size) {
    std::vector<uint8_t> bytes(kHeaderSize + size);
    EncodeHeader(type, size, bytes.data());
    if (size != 0)
        std::memcpy(bytes.data() + kHeaderSize, body, size);
    return bytes;
}

Decode DecodeFrame(const uint8_t *data, size_t size, size_t max_frame, Frame *frame, size_t *used,
                   std::string *why) {
    if (size < kHeaderSize)
        return Decode::NeedMore;
    const uint32_t length = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                            (uint32_t{data[2]} << 8) | uint32_t{data[3]};
    if (length < 2) {
        *why = "frame length " + std::to_string(length) + " leaves no room for its version and type";
        return Decode::Bad;
    }
    if (length > max_frame) {
        *why = "frame length " + std::to_string(length) + " is above the bound of " +
               std::to_string(max_frame);
        return Decode::Bad;
    }
    if (data[4] != kVersion) {
        *why = "protocol version " + std::to_string(data[4]) + " (this side speaks " +
               std::to_string(kVersion) + ")";
        return Decode::Bad;
    }
    if (!KnownType(data[5])) {
        *why = "unknown frame type " + std::to_string(data[5]);
        return Decode::Bad;
    }
    const FrameType type = static_cast<FrameType>(data[5]);
    const size_t body = length - 2;
    const size_t fixed = FixedBody(type);
    if ((fixed != 0 && body != fixed) || (fixed == 0 && body < kTagSize)) {
        *why = "frame of type " + std::to_string(data[5]) + " with a body of " +
               std::to_string(body) + " bytes";
        return Decode::Bad;
    }
    if (size - kHeaderSize < body)
        return Decode::NeedMore;
    frame->type = type;
    std::memcpy(frame->header, data, kHeaderSize);
    frame->body.assign(data + kHeaderSize, data + kHeaderSize + body);
    *used = kHeaderSize + body;
    return Decode::Done;
}

} // namespace tobjplat::net
