// Fuzzer of the node agent's decoders: the input is a byte stream from a peer.
// Frames are taken from it one after another under both bounds (a request's and
// a reply's); every frame taken must encode back to its own bytes, a sealed one
// must not open under a key that never sealed it, and its body is tried as a
// request and as a reply, which must encode back as they decoded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agentwire/frame.h"
#include "agentwire/messages.h"
#include "agentwire/secure.h"

namespace {

using namespace tobjplat::net;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void Messages(const std::vector<uint8_t> &body) {
    Request request;
    if (DecodeRequest(body, &request))
        Check(EncodeRequest(request) == body);
    Reply reply;
    if (DecodeReply(body, &reply))
        Check(EncodeReply(reply) == body);
}

void Stream(const uint8_t *data, size_t size, size_t bound) {
    static const ClusterKey key;
    static const Nonce nonce{};
    size_t at = 0;
    while (at < size) {
        Frame frame;
        size_t used = 0;
        std::string why;
        const Decode result = DecodeFrame(data + at, size - at, bound, &frame, &used, &why);
        if (result != Decode::Done) {
            Check(result == Decode::NeedMore || !why.empty());
            return;
        }
        Check(used == kHeaderSize + frame.body.size() && used <= size - at);
        Check(frame.body.size() + 2 <= bound);
        const std::vector<uint8_t> again = EncodeFrame(frame.type, frame.body.data(), frame.body.size());
        Check(std::memcmp(again.data(), data + at, used) == 0);
        if (frame.type == FrameType::Sealed) {
            Channel channel(key, Role::Agent, nonce, nonce);
            std::vector<uint8_t> plain;
            Check(!channel.Open(frame, &plain));
        }
        Messages(frame.body);
        at += used;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = StartCrypto();
    Check(started);
    Stream(data, size, kMaxRequestFrame);
    Stream(data, size, kMaxReplyFrame);
    Messages(std::vector<uint8_t>(data, data + size));
    return 0;
}
