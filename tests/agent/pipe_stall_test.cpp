// A local pipe server of node2 that takes connections and never answers: the
// agent's pipe requests to it wait in its loop, not on its thread, so every
// other peer is served meanwhile, and each such request gets its answer,
// ERROR_PIPE_BUSY, once the pipe wire's answer limit has passed.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tobjplat/win32/files.h"
#include "tobjplat/win32/network.h"
#include "tobjplat/win32/pipes.h"
#include "tobjplat/win32/registry.h"

#include "agent_fixture.h"
#include "agentwire/pipe_wire.h"
#include "agentwire/messages.h"

namespace agenttest {
namespace {

using namespace tobjplat::net;
using Clock = std::chrono::steady_clock;

// A listening socket in node2's pipe folder, as a pipe server's would be,
// whose connections are never accepted.
class StuckServer {
public:
    explicit StuckServer(const std::string &root) {
        mkdir((root + "/pipes").c_str(), 0755);
        const std::string path = root + "/pipes/stuck";
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        if (path.size() >= sizeof at.sun_path)
            return;
        path.copy(at.sun_path, path.size());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && (bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
                         listen(fd_, 8) != 0)) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~StuckServer() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool StallAnswer(Wire &wire, Channel &channel, Reply *reply, std::chrono::milliseconds limit) {
    Frame frame;
    std::vector<uint8_t> plain;
    return wire.Receive(&frame, limit) && channel.Open(frame, &plain) && DecodeReply(plain, reply);
}

using PipeStall = AgentTest;

TEST_F(PipeStall, AServerThatNeverAnswersHoldsOnlyItsOwnRequests) {
    StartAgent();
    StuckServer stuck(node(1).root);
    ASSERT_TRUE(stuck.ok());
    // A query and an open of the stuck pipe, each on a session of its own.
    Wire querying("127.0.1.2", port());
    Wire opening("127.0.1.2", port());
    const auto query = Handshake(querying, Key());
    const auto open = Handshake(opening, Key());
    ASSERT_TRUE(query && open);
    const Clock::time_point asked = Clock::now();
    ASSERT_TRUE(querying.Send(query->Seal(EncodeRequest({Op::QueryPipe, 0, 0, "stuck"}))));
    ASSERT_TRUE(opening.Send(open->Seal(EncodeRequest({Op::ConnectPipe, 0, GENERIC_READ, "STUCK"}))));

    // Meanwhile other peers come and go as ever.
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point begun = Clock::now();
        EXPECT_TRUE(ReadsComputerName());
        EXPECT_LT(Clock::now() - begun, std::chrono::milliseconds(1000)) << "read " << i;
    }

    const auto limit = std::chrono::milliseconds(tobjplat::pipes::kAnswerLimitMs);
    for (auto [wire, channel] : {std::pair{&querying, query.get()}, std::pair{&opening, open.get()}}) {
        Reply reply;
        ASSERT_TRUE(StallAnswer(*wire, *channel, &reply, 2 * limit));
        EXPECT_EQ(reply.status, static_cast<uint32_t>(ERROR_PIPE_BUSY));
        const auto waited = Clock::now() - asked;
        EXPECT_GE(waited, limit - std::chrono::milliseconds(100));
        EXPECT_LT(waited, limit + std::chrono::milliseconds(1500));
    }

    // The session goes on: a pipe whose server answers is asked as before.
    const HANDLE real = OnNode(1, [] {
        return CreateNamedPipeA("\\\\.\\pipe\\real", PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
    });
    ASSERT_NE(real, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(querying.Send(query->Seal(EncodeRequest({Op::QueryPipe, 0, 0, "real"}))));
    Reply reply;
    ASSERT_TRUE(StallAnswer(querying, *query, &reply, std::chrono::seconds(3)));
    EXPECT_EQ(reply.status, static_cast<uint32_t>(ERROR_SUCCESS));
    EXPECT_EQ(reply.type, 1u) << "its instance is free";
    CloseHandle(real);
}

} // namespace
} // namespace agenttest
