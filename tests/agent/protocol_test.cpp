// The protocol's pieces on their own: frames, proofs, sealed channels, messages.
#include <gtest/gtest.h>

#include <sodium.h>

#include "agentwire/frame.h"
#include "agentwire/messages.h"
#include "agentwire/secure.h"

namespace {

using namespace tobjplat::net;

// Two calls give different keys for all practical purposes, which the check of a proof against
// another key relies on.
ClusterKey RandomKey() {
    ClusterKey key;
    randombytes_buf(key.data(), key.size());
    return key;
}

// Starts the crypto library before each test. A failed ASSERT in SetUp makes googletest skip the
// test body, so no test runs on an uninitialised library.
class Protocol : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StartCrypto()); }
};

// A decoder fed from a stream sees frames cut anywhere or several at once. Each proper prefix, the
// empty one included, must ask for more, and with two frames in the buffer only the first is
// taken.
TEST_F(Protocol, FramesDecodeWholeAndOnlyWhole) {
    const Nonce nonce = FreshNonce();
    const std::vector<uint8_t> hello = EncodeFrame(FrameType::Hello, nonce.data(), nonce.size());
    ASSERT_EQ(hello.size(), kHeaderSize + kNonceSize);
    Frame frame;
    size_t used = 0;
    std::string why;
    for (size_t cut = 0; cut < hello.size(); ++cut)
        EXPECT_EQ(DecodeFrame(hello.data(), cut, 64, &frame, &used, &why), Decode::NeedMore) << cut;
    std::vector<uint8_t> two = hello;
    two.insert(two.end(), hello.begin(), hello.end());
    ASSERT_EQ(DecodeFrame(two.data(), two.size(), 64, &frame, &used, &why), Decode::Done);
    // The used count tells the caller where the next frame begins, so it must stop at the first
    // frame and not cover the whole buffer.
    EXPECT_EQ(used, hello.size());
    EXPECT_EQ(frame.type, FrameType::Hello);
    EXPECT_EQ(std::vector<uint8_t>(frame.body.begin(), frame.body.end()),
              std::vector<uint8_t>(nonce.begin(), nonce.end()));
}

// Each case passes the six header bytes alone. A wrong header must give Bad at once and not
// NeedMore, or a reader would wait for a body that it can never accept.
TEST_F(Protocol, BadHeadersFailBeforeTheirBodyArrives) {
    struct Case {
        std::vector<uint8_t> header;
        const char *why;
    };
    // The first four bytes are a big-endian length that counts the version and type bytes too, so
    // the body is the length minus 2: 34 means 32 bytes, 33 means 31, and 17 means 15. Lengths 0
    // and 1 are too small for that subtraction. The bytes 0, 0, 1, 0 make 256, above the bound of
    // 200 passed below.
    const Case cases[] = {
        {{0, 0, 0, 0, kVersion, 1}, "leaves no room"},
        {{0, 0, 0, 1, kVersion, 1}, "leaves no room"},
        {{0, 0, 1, 0, kVersion, 5}, "above the bound of 200"},
        {{0xFF, 0xFF, 0xFF, 0xFF, kVersion, 5}, "above the bound"},
        {{0, 0, 0, 34, 0, 1}, "protocol version 0"},
        {{0, 0, 0, 34, 2, 1}, "protocol version 2"},
        {{0, 0, 0, 34, kVersion, 0}, "unknown frame type 0"},
        {{0, 0, 0, 34, kVersion, 6}, "unknown frame type 6"},
        {{0, 0, 0, 33, kVersion, 1}, "with a body of 31 bytes"},
        {{0, 0, 0, 35, kVersion, 3}, "with a body of 33 bytes"},
        {{0, 0, 0, 17, kVersion, 5}, "with a body of 15 bytes"},
    };
    for (const Case &c : cases) {
        Frame frame;
        size_t used = 0;
        std::string why;
        EXPECT_EQ(DecodeFrame(c.header.data(), c.header.size(), 200, &frame, &used, &why), Decode::Bad)
            << c.why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// A proof is tied to the key, the role and both nonces in their order. Each failing check changes
// just one of these, so a proof that ignored one of them would be caught by its own line.
TEST_F(Protocol, ProofsHoldForTheirKeyRoleAndNoncesOnly) {
    const ClusterKey key = RandomKey();
    const Nonce client = FreshNonce();
    const Nonce agent = FreshNonce();
    const Proof proof = MakeProof(key, Role::Client, client, agent);
    EXPECT_TRUE(CheckProof(key, Role::Client, client, agent, proof.data()));
    // Without the role in the proof, a side could answer with the very proof it had just received.
    EXPECT_FALSE(CheckProof(key, Role::Agent, client, agent, proof.data())) << "reflected";
    EXPECT_FALSE(CheckProof(RandomKey(), Role::Client, client, agent, proof.data())) << "other key";
    EXPECT_FALSE(CheckProof(key, Role::Client, client, FreshNonce(), proof.data())) << "old nonce";
    EXPECT_FALSE(CheckProof(key, Role::Client, agent, client, proof.data())) << "swapped";
}

// The two ends of a session take opposite roles but the same nonces in the same order. A sealed
// frame opens only at the other end, only in its turn, and only once.
TEST_F(Protocol, SealedFramesOpenOnceInOrderAndOnlyTheOtherWay) {
    const ClusterKey key = RandomKey();
    const Nonce client = FreshNonce();
    const Nonce agent = FreshNonce();
    // Uses EXPECT because googletest's ASSERT returns without a value, which a lambda that returns
    // a Frame cannot do.
    auto decode = [](const std::vector<uint8_t> &bytes) {
        Frame frame;
        size_t used = 0;
        std::string why;
        EXPECT_EQ(DecodeFrame(bytes.data(), bytes.size(), kMaxReplyFrame, &frame, &used, &why),
                  Decode::Done);
        return frame;
    };
    {
        Channel sender(key, Role::Client, client, agent);
        Channel receiver(key, Role::Agent, client, agent);
        const Frame first = decode(sender.Seal({1, 2, 3}));
        const Frame second = decode(sender.Seal({4}));
        std::vector<uint8_t> plain;
        ASSERT_TRUE(receiver.Open(first, &plain));
        EXPECT_EQ(plain, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_FALSE(receiver.Open(first, &plain)) << "replayed";
        // The second frame is untouched and would have been next in turn. It is refused only
        // because the replay before it failed, so one failure ends the channel for good.
        EXPECT_FALSE(receiver.Open(second, &plain)) << "a broken channel stays broken";
    }
    struct Case {
        const char *what;
        int change; // 0 reorder, 1 reflect, 2 body bit, 3 header byte, 4 other session
    };
    // Each round builds fresh channels, since a failed Open spoils the receiver for later frames.
    // The number selects the one thing that is changed, and in each case Open must fail.
    for (const Case c : {Case{"reordered", 0}, Case{"reflected", 1}, Case{"body", 2},
                         Case{"header", 3}, Case{"other session", 4}}) {
        SCOPED_TRACE(c.what);
        Channel sender(key, Role::Client, client, agent);
        // For the other session only the client's nonce differs; the key, the roles and the
        // agent's nonce still match.
        Channel receiver(key, Role::Agent, c.change == 4 ? FreshNonce() : client, agent);
        Channel reflector(key, Role::Agent, client, agent);
        Frame frame = decode(sender.Seal({9, 9, 9}));
        // The first sealed frame is dropped and the second is offered in its place, so the
        // receiver meets it one turn too early.
        if (c.change == 0)
            frame = decode(sender.Seal({8}));
        // The reflector seals a frame and is later asked to open it itself. This fails only if the
        // two directions of a session are sealed differently.
        if (c.change == 1)
            frame = decode(reflector.Seal({7}));
        if (c.change == 2)
            frame.body[0] ^= 0x80;
        // The frame is already decoded, so no length check can notice this flipped bit. Open must
        // detect it, which means that the seal covers the header as well as the body.
        if (c.change == 3)
            frame.header[3] ^= 0x01;
        std::vector<uint8_t> plain;
        EXPECT_FALSE(c.change == 1 ? reflector.Open(frame, &plain) : receiver.Open(frame, &plain));
    }
}

// Decoding must use up the whole message: a byte too many, a byte too few or an unknown op is an
// error and not a partial result.
TEST_F(Protocol, MessagesRoundTripAndRejectAnythingElse) {
    const tobjplat::net::Request request{Op::QueryValue, 7, 3, "ComputerName"};
    tobjplat::net::Request decoded;
    ASSERT_TRUE(DecodeRequest(EncodeRequest(request), &decoded));
    EXPECT_EQ(decoded.op, Op::QueryValue);
    EXPECT_EQ(decoded.key, 7u);
    EXPECT_EQ(decoded.index, 3u);
    EXPECT_EQ(decoded.text, "ComputerName");
    std::vector<uint8_t> bytes = EncodeRequest(request);
    bytes.push_back(0);
    EXPECT_FALSE(DecodeRequest(bytes, &decoded)) << "a byte left over";
    // One byte was added above, so taking two away leaves the message one byte shorter than it was
    // encoded.
    bytes.resize(bytes.size() - 2);
    EXPECT_FALSE(DecodeRequest(bytes, &decoded)) << "cut short";
    bytes = EncodeRequest(request);
    bytes[0] = 99;
    EXPECT_FALSE(DecodeRequest(bytes, &decoded)) << "unknown op";

    Reply reply;
    reply.status = 0;
    reply.type = 3;
    reply.size = 2;
    reply.has_data = true;
    reply.data = {0xAB, 0xCD};
    reply.name = "Value";
    Reply back;
    ASSERT_TRUE(DecodeReply(EncodeReply(reply), &back));
    EXPECT_EQ(back.data, reply.data);
    EXPECT_EQ(back.name, "Value");
    // The data still has two bytes. The encoder writes the wrong size as given, and it is the
    // decoder that must refuse the contradiction.
    reply.size = 3;
    EXPECT_FALSE(DecodeReply(EncodeReply(reply), &back)) << "size and data disagree";
}

} // namespace
