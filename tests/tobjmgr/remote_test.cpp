// tobjmgr reached as the library's notification reaches it: by the node's
// name, from another node through that node's agent, and from the node itself.
#include "kit/agent_fixture.h"
#include "mgr_fixture.h"

namespace mgrtest {
namespace {

class RemoteMgr : public agenttest::AgentTest {
protected:
    void TearDown() override {
        // Ended by its pid, whatever became of the test.
        testbed::EndProcessOfPidFile(node(1).root + "/run/tobjmgr.pid");
        AgentTest::TearDown();
    }
};

TEST_F(RemoteMgr, AnotherNodeAndTheNodeItselfAreAnsweredByName) {
    StartAgent();
    testbed::ProgramRun run = cluster().TobjOn(1, {"mgr", "start"});
    ASSERT_EQ(run.code, 0) << run.err;

    // From node1, through node2's agent.
    Client remote("\\\\node2\\pipe\\TOBJMgr");
    DWORD error = 0;
    ASSERT_TRUE(remote.Open(&error)) << "error " << error;
    std::optional<tobjmgr::Reply> reply = remote.Read();
    ASSERT_TRUE(reply.has_value());
    // node2 has no disk.
    EXPECT_EQ(reply->status, tobjmgr::Status::kNoEligibleDisk);
    EXPECT_GE(reply->number, 2u);
    const uint64_t remote_pass = reply->number;

    // On node2, its own name is its local pipe.
    reply = OnNode(1, [] {
        Client local("\\\\NODE2\\pipe\\TOBJMgr");
        EXPECT_TRUE(local.Open());
        return local.Read();
    });
    ASSERT_TRUE(reply.has_value());
    EXPECT_GT(reply->number, remote_pass);

    run = cluster().TobjOn(1, {"mgr", "stop"});
    EXPECT_EQ(run.code, 0) << run.err;
    Client gone("\\\\node2\\pipe\\TOBJMgr");
    EXPECT_FALSE(gone.Open(&error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

} // namespace
} // namespace mgrtest
