// The connection to a node's agent that the platform keeps between requests:
// one whose agent went away is never used again, whether its end was seen
// before the next request or only when that request failed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "kit/agent_fixture.h"
#include "agentwire/messages.h"

namespace agenttest {
namespace {

using namespace tobjplat::net;

// A stand-in for node2's agent that proves the key like the real one, answers
// every CheckShare with success, and hangs up on its first connection's
// second request without answering it: the request a kept connection meets
// when its agent closed it just as it was sent.
class HangingUpAgent {
public:
    HangingUpAgent(uint16_t port, const ClusterKey &key) : key_(key) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.1.2", &at.sin_addr);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(listener_, 4) != 0) {
            close(listener_);
            listener_ = -1;
            return;
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~HangingUpAgent() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            close(listener_);
    }
    bool ok() const { return listener_ >= 0; }
    int connections() const { return connections_; }
    int answered() const { return answered_; }

private:
    // Connections one after another, each served until it ends; bounded in time.
    void Serve() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const bool first = connections_++ == 0;
            Talk(fd, first ? 1 : -1);
            close(fd);
        }
    }

    // The next frame within a bound; false on a close or a bad frame.
    bool Next(int fd, std::vector<uint8_t> *in, Frame *frame) {
        for (int turns = 0; turns < 100 && !stop_; ++turns) {
            size_t used = 0;
            std::string why;
            switch (DecodeFrame(in->data(), in->size(), kMaxRequestFrame, frame, &used, &why)) {
            case Decode::Done:
                in->erase(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(used));
                return true;
            case Decode::Bad:
                return false;
            case Decode::NeedMore:
                break;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            uint8_t chunk[4096];
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            in->insert(in->end(), chunk, chunk + n);
        }
        return false;
    }

    bool Put(int fd, const std::vector<uint8_t> &bytes) {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Serves `answers` requests (-1: all), then hangs up on the next.
    void Talk(int fd, int answers) {
        std::vector<uint8_t> in;
        Frame frame;
        if (!Next(fd, &in, &frame) || frame.type != FrameType::Hello)
            return;
        Nonce client;
        std::copy(frame.body.begin(), frame.body.end(), client.begin());
        const Nonce mine = FreshNonce();
        if (!Put(fd, EncodeFrame(FrameType::Challenge, mine.data(), mine.size())) || !Next(fd, &in, &frame) ||
            frame.type != FrameType::ClientProof || !CheckProof(key_, Role::Client, client, mine, frame.body.data()))
            return;
        const Proof proof = MakeProof(key_, Role::Agent, client, mine);
        if (!Put(fd, EncodeFrame(FrameType::AgentProof, proof.data(), proof.size())))
            return;
        Channel channel(key_, Role::Agent, client, mine);
        for (int served = 0; answers < 0 || served <= answers; ++served) {
            std::vector<uint8_t> plain;
            Request request;
            if (!Next(fd, &in, &frame) || !channel.Open(frame, &plain) || !DecodeRequest(plain, &request))
                return;
            if (served == answers)
                return;
            Reply reply;
            reply.status = request.op == Op::CheckShare ? 0u : uint32_t{ERROR_NOT_SUPPORTED};
            // Counted before it is sent: the client, once it has the reply,
            // may look at the count before this thread runs again.
            ++answered_;
            if (!Put(fd, channel.Seal(EncodeReply(reply)))) {
                --answered_;
                return;
            }
        }
    }

    ClusterKey key_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

DWORD ConnectShare() {
    char share[] = "\\\\127.0.1.2\\c$";
    NETRESOURCEA resource = {};
    resource.dwType = RESOURCETYPE_DISK;
    resource.lpRemoteName = share;
    return WNetAddConnection2A(&resource, nullptr, nullptr, 0);
}

using KeptConnection = AgentTest;

TEST_F(KeptConnection, ARequestThatFindsTheAgentGoneIsMadeOnceMoreOnAFreshConnection) {
    HangingUpAgent agent(port(), Key());
    ASSERT_TRUE(agent.ok());
    EXPECT_EQ(ConnectShare(), NO_ERROR);
    EXPECT_EQ(agent.connections(), 1);
    // Kept, and taken again: the agent hangs up on this request, which then
    // goes on a fresh connection.
    EXPECT_EQ(ConnectShare(), NO_ERROR);
    EXPECT_EQ(agent.connections(), 2);
    EXPECT_EQ(agent.answered(), 2);
    // The fresh one is kept in its place.
    EXPECT_EQ(ConnectShare(), NO_ERROR);
    EXPECT_EQ(agent.connections(), 2);
    EXPECT_EQ(agent.answered(), 3);
}

TEST_F(KeptConnection, AnAgentRestartedMeanwhileIsDialledAfresh) {
    StartAgent();
    EXPECT_TRUE(ReadsComputerName());
    StopAgent();
    StartAgent();
    EXPECT_TRUE(ReadsComputerName());
    EXPECT_EQ(ConnectShare(), NO_ERROR);
}

} // namespace
} // namespace agenttest
