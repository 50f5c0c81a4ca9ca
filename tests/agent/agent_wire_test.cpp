// The agent as a peer on the wire sees it: strangers, replays, bad frames,
// silence and crowds, each affecting only its own connection.
#include "tobjplat/win32/files.h"
#include "tobjplat/win32/network.h"
#include "tobjplat/win32/pipes.h"
#include "tobjplat/win32/registry.h"

#include <sodium.h>

#include <atomic>
#include <thread>

#include "agent_fixture.h"
#include "agentwire/messages.h"

namespace agenttest {
namespace {

using namespace tobjplat::net;
using AgentWire = AgentTest;

// Each result is meant for one send, in the order of sealing: the agent ends the session over a
// sealed frame it gets twice. The struct needs its qualified name because this function hides it.
std::vector<uint8_t> Request(Channel &channel, Op op, uint32_t key, const std::string &text) {
    return channel.Seal(EncodeRequest(tobjplat::net::Request{op, key, 0, text}));
}

// The order matters: a frame must arrive before the channel opens it, and open before it is
// decoded. The first step to fail gives false.
bool Answer(Wire &wire, Channel &channel, Reply *reply) {
    Frame frame;
    std::vector<uint8_t> plain;
    return wire.Receive(&frame) && channel.Open(frame, &plain) && DecodeReply(plain, reply);
}

TEST_F(AgentWire, APeerWithoutTheKeyGetsOnlyANonce) {
    StartAgent();
    Wire wire("127.0.1.2", port());
    ASSERT_TRUE(wire.connected());
    const Nonce mine = FreshNonce();
    ASSERT_TRUE(wire.Send(EncodeFrame(FrameType::Hello, mine.data(), mine.size())));
    Frame frame;
    ASSERT_TRUE(wire.Receive(&frame));
    EXPECT_EQ(frame.type, FrameType::Challenge);
    Proof guess{};
    randombytes_buf(guess.data(), guess.size());
    ASSERT_TRUE(wire.Send(EncodeFrame(FrameType::ClientProof, guess.data(), guess.size())));
    // ClosedByAgent is false if even one byte arrives first, so this also shows that the agent
    // sends no proof of its own to a peer that failed.
    EXPECT_TRUE(wire.ClosedByAgent());
    EXPECT_TRUE(LogShows("handshake failed: the peer does not prove the cluster key")) << AgentLog();
    EXPECT_TRUE(ReadsComputerName());
}

TEST_F(AgentWire, ARecordedExchangeReplayedIsRefused) {
    StartAgent();
    std::vector<uint8_t> recorded;
    {
        Wire wire("127.0.1.2", port());
        const auto channel = Handshake(wire, Key());
        ASSERT_NE(channel, nullptr);
        ASSERT_TRUE(wire.Send(Request(*channel, Op::OpenKey, 0, kComputerNameKey)));
        Reply reply;
        ASSERT_TRUE(Answer(wire, *channel, &reply));
        EXPECT_EQ(reply.status, 0u);
        // Holds the hello, the client's proof and the sealed request back to back, since Wire
        // records all it sends.
        recorded = wire.sent();
    }
    // The same bytes again: the agent's fresh nonce makes the old proof worthless.
    Wire replay("127.0.1.2", port());
    // All three frames go out before anything is read. The agent answers the hello with a new
    // nonce, and the recorded proof, made over the old one, fails against it.
    ASSERT_TRUE(replay.Send(recorded));
    Frame frame;
    ASSERT_TRUE(replay.Receive(&frame));
    EXPECT_EQ(frame.type, FrameType::Challenge);
    EXPECT_TRUE(replay.ClosedByAgent());
    EXPECT_TRUE(LogShows("does not prove the cluster key")) << AgentLog();
}

TEST_F(AgentWire, AFrameReplayedOrForgedInsideASessionEndsIt) {
    StartAgent();
    // Each round needs its own connection, as the bad frame ends the session. The replayed frame
    // is byte for byte one that was already accepted.
    for (const bool forge : {false, true}) {
        SCOPED_TRACE(forge ? "forged" : "replayed");
        Wire wire("127.0.1.2", port());
        const auto channel = Handshake(wire, Key());
        ASSERT_NE(channel, nullptr);
        const std::vector<uint8_t> request = Request(*channel, Op::CheckShare, 0, "c$");
        ASSERT_TRUE(wire.Send(request));
        Reply reply;
        ASSERT_TRUE(Answer(wire, *channel, &reply));
        EXPECT_EQ(reply.status, 0u);
        // The forged frame is sealed afresh, so it is next in order and the one flipped bit is all
        // that is wrong with it.
        std::vector<uint8_t> again = forge ? Request(*channel, Op::CheckShare, 0, "c$") : request;
        if (forge)
            again.back() ^= 0x01;
        ASSERT_TRUE(wire.Send(again));
        EXPECT_TRUE(wire.ClosedByAgent());
    }
    EXPECT_TRUE(LogShows("a frame that does not open")) << AgentLog();
    EXPECT_TRUE(ReadsComputerName());
}

TEST_F(AgentWire, BadFramesCloseThatConnectionOnly) {
    StartAgent();
    const Nonce nonce = FreshNonce();
    std::vector<uint8_t> random(300);
    randombytes_buf(random.data(), random.size());
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *logged;
    };
    // A frame begins with a four-byte big-endian length, which counts the version byte, the type
    // byte and the body. So 4 means a body of 2 bytes, and 1 has no room even for version and
    // type. The entries with length 34 send no body at all: the agent has to judge them by the
    // header.
    const std::vector<Case> cases = {
        {"oversized length", {0xFF, 0xFF, 0xFF, 0xFF, kVersion, 1}, "above the bound"},
        {"length too short", {0, 0, 0, 1, kVersion, 1}, "leaves no room"},
        {"other version", {0, 0, 0, 34, 9, 1}, "protocol version 9"},
        {"unknown type", {0, 0, 0, 34, kVersion, 77}, "unknown frame type 77"},
        {"hello of a wrong size", {0, 0, 0, 4, kVersion, 1, 0, 0}, "with a body of 2 bytes"},
        {"sealed before the handshake",
         EncodeFrame(FrameType::Sealed, random.data(), 32), "the first frame is no hello"},
        {"proof before the hello",
         EncodeFrame(FrameType::ClientProof, nonce.data(), nonce.size()), "the first frame is no hello"},
        {"random bytes", random, "closed after 0 requests: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Wire wire("127.0.1.2", port());
        ASSERT_TRUE(wire.connected());
        wire.Send(c.bytes);
        EXPECT_TRUE(wire.ClosedByAgent());
        // The close alone would prove little, since the handshake time-out of 1000 ms also closes
        // within the limit. The logged reason tells them apart. For random bytes the reason
        // depends on the bytes, so the text ends before it.
        EXPECT_TRUE(LogShows(c.logged)) << AgentLog();
    }
    {
        // Cut short: half a hello, then the peer goes.
        Wire wire("127.0.1.2", port());
        std::vector<uint8_t> hello = EncodeFrame(FrameType::Hello, nonce.data(), nonce.size());
        // The rest of the frame never comes: the end of this block destroys the Wire, which closes
        // the connection.
        hello.resize(hello.size() / 2);
        ASSERT_TRUE(wire.Send(hello));
    }
    EXPECT_TRUE(LogShows("the peer closed in the middle of a frame")) << AgentLog();
    EXPECT_TRUE(ReadsComputerName());
}

TEST_F(AgentWire, AMalformedRequestEndsTheSession) {
    StartAgent();
    Wire wire("127.0.1.2", port());
    const auto channel = Handshake(wire, Key());
    ASSERT_NE(channel, nullptr);
    // Sealed with the right channel, so the frame opens and the failure lies in decoding the three
    // bytes as a request.
    ASSERT_TRUE(wire.Send(channel->Seal({1, 2, 3})));
    EXPECT_TRUE(wire.ClosedByAgent());
    EXPECT_TRUE(LogShows("a malformed request")) << AgentLog();
}

TEST_F(AgentWire, PipeNamesThatCouldPickAPathAreRefused) {
    StartAgent();
    // A socket outside node2's pipe folder that a crafted name might reach.
    const HANDLE bait = OnNode(1, [] {
        return CreateNamedPipeA("\\\\.\\pipe\\bait", PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
    });
    ASSERT_NE(bait, INVALID_HANDLE_VALUE);
    Wire wire("127.0.1.2", port());
    const auto channel = Handshake(wire, Key());
    ASSERT_NE(channel, nullptr);
    // The length argument 6 keeps the NUL inside the name; without it the string would end at
    // "bait", a name that is served.
    const std::vector<std::string> names = {"",         ".",        "..",         "../pipes/bait",
                                            "a/b",      "/etc",     "x\\..\\bait", "bait\n",
                                            std::string("bait\0x", 6), std::string(81, 'n')};
    for (const Op op : {Op::ConnectPipe, Op::QueryPipe})
        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            // A refused name gets an answer and does not end the session, so all 20 requests (2
            // operations with 10 names) run over one connection.
            ASSERT_TRUE(wire.Send(channel->Seal(
                EncodeRequest(tobjplat::net::Request{op, 0, GENERIC_READ, name}))));
            Reply reply;
            ASSERT_TRUE(Answer(wire, *channel, &reply));
            EXPECT_EQ(reply.status, static_cast<uint32_t>(ERROR_INVALID_NAME));
        }
    // The session goes on, and a plain name is served.
    ASSERT_TRUE(wire.Send(Request(*channel, Op::QueryPipe, 0, "BAIT")));
    Reply reply;
    ASSERT_TRUE(Answer(wire, *channel, &reply));
    EXPECT_EQ(reply.status, static_cast<uint32_t>(ERROR_SUCCESS));
    EXPECT_EQ(reply.type, 1u) << "its instance is free";
    CloseHandle(bait);
}

TEST_F(AgentWire, ASilentPeerIsTimedOutWithoutHoldingOthers) {
    StartAgent({"--handshake-timeout", "800", "--idle-timeout", "800"});
    Wire silent("127.0.1.2", port());
    Wire idle("127.0.1.2", port());
    ASSERT_TRUE(silent.connected() && idle.connected());
    // The channel is dropped at once but the Wire stays open, so this peer is proven and then
    // quiet. It falls under the idle time-out, while `silent` falls under that of the handshake.
    ASSERT_NE(Handshake(idle, Key()), nullptr);
    EXPECT_TRUE(ReadsComputerName()) << "served while the others wait";
    EXPECT_TRUE(silent.ClosedByAgent(std::chrono::seconds(3)));
    EXPECT_TRUE(idle.ClosedByAgent(std::chrono::seconds(3)));
    EXPECT_TRUE(LogShows("timed out in the handshake")) << AgentLog();
    EXPECT_TRUE(LogShows("idle for too long")) << AgentLog();
}

TEST_F(AgentWire, AHundredConnectionsAtOnceAndTheGoodPeersAreServed) {
    // Ten seconds keep the hundred silent connections from being timed out while the readers run,
    // so the readers are served beside them.
    StartAgent({"--handshake-timeout", "10000"});
    std::vector<std::unique_ptr<Wire>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<Wire>("127.0.1.2", port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    std::atomic<int> served{0};
    std::vector<std::thread> readers;
    // The threads just count, and the result is checked after the join. None of them switches
    // nodes: TOBJ_MACHINE is shared by the process and stays at node1.
    for (int i = 0; i < 20; ++i)
        readers.emplace_back([&served] {
            if (ReadsComputerName())
                ++served;
        });
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(served.load(), 20);
}

TEST_F(AgentWire, AStrangerBeyondABoundTakesTheOldestStrangersPlace) {
    // The long handshake time-out makes sure that a connection closed below was displaced and did
    // not expire. The bounds are 3 strangers in all and 2 from one address.
    StartAgent({"--max-unproven", "3", "--max-unproven-per-address", "2", "--handshake-timeout",
                "10000"});
    // Two from one address fill its share; a third takes the first one's place.
    Wire first("127.0.1.2", port(), "127.0.9.1");
    Wire second("127.0.1.2", port(), "127.0.9.1");
    ASSERT_TRUE(first.connected() && second.connected());
    Wire third("127.0.1.2", port(), "127.0.9.1");
    // Waiting for the close also settles the order: the agent has dealt with `third` before
    // `other` connects. Second and third now remain.
    EXPECT_TRUE(first.ClosedByAgent());
    EXPECT_TRUE(LogShows("dropped for a newer connection")) << AgentLog();
    // Another address fills the bound of all; its newcomer then takes the
    // place of the address that holds most, the oldest there.
    Wire other("127.0.1.2", port(), "127.0.9.2");
    Wire more("127.0.1.2", port(), "127.0.9.2");
    EXPECT_TRUE(second.ClosedByAgent());
    // A peer with the key gets in past them, in the place of the oldest of
    // the address that now holds most.
    EXPECT_TRUE(ReadsComputerName());
    EXPECT_TRUE(other.ClosedByAgent());
    // False after a short wait means still open: each address keeps its newest connection.
    for (Wire *w : {&third, &more})
        EXPECT_FALSE(w->ClosedByAgent(std::chrono::milliseconds(100)));
}

// Proven peers take two of the three places and the stranger the last. The third proven peer
// starts as a newcomer like any other and displaces the stranger, after which nobody is left to
// displace.
TEST_F(AgentWire, OnlyProvenPeersHoldThePlacesAboveTheUnprovenBound) {
    StartAgent({"--max-connections", "3", "--max-unproven", "1", "--handshake-timeout", "10000"});
    Wire proven1("127.0.1.2", port());
    const auto channel1 = Handshake(proven1, Key());
    ASSERT_NE(channel1, nullptr);
    Wire proven2("127.0.1.2", port());
    ASSERT_NE(Handshake(proven2, Key()), nullptr);
    Wire stranger("127.0.1.2", port());
    // The last place is the stranger's until a newcomer needs it.
    Wire proven3("127.0.1.2", port());
    ASSERT_NE(Handshake(proven3, Key()), nullptr);
    EXPECT_TRUE(stranger.ClosedByAgent());
    // Every place held by a proven peer: a newcomer is closed at once.
    Wire late("127.0.1.2", port());
    EXPECT_TRUE(late.ClosedByAgent());
    EXPECT_TRUE(LogShows("3 connections are open already, each of a peer that proved the key"))
        << AgentLog();
    // The oldest session must have survived the crowding. Its requests need channel1, which is why
    // that channel is kept while the others are dropped.
    ASSERT_TRUE(proven1.Send(Request(*channel1, Op::CheckShare, 0, "c$")));
    Reply reply;
    ASSERT_TRUE(Answer(proven1, *channel1, &reply));
    EXPECT_EQ(reply.status, 0u);
}

} // namespace
} // namespace agenttest
