// A remote registry read across network namespaces: node1 reads node3's
// computer name through node3's agent, as the library's node notification does.
#include <gtest/gtest.h>

#include "kit/agent_fixture.h"
#include "kit/cluster.h"
#include "testbed/process.h"

namespace agenttest {
namespace {

TEST(AgentAcrossNamespaces, NodeOneReadsNodeThreesComputerName) {
    if (const std::string why = kit::Cluster::NamespacesUnavailable(false); !why.empty())
        GTEST_SKIP() << why;
    kit::Cluster::Options options;
    options.mode = kit::Cluster::Mode::Namespaced;
    options.nodes = 3;
    options.corosync = false;
    kit::Cluster cluster(options);
    std::string why;
    ASSERT_TRUE(cluster.Start(&why)) << why;
    struct Ender {
        const std::string root;
        ~Ender() { testbed::EndProcessOfPidFile(root + "/run/tobjnode.pid"); }
    } ender{cluster.node(2).root};

    testbed::ProgramRun run = cluster.TobjOn(2, {"node", "start"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("listening on " + cluster.node(2).address + ":7445"), std::string::npos)
        << run.out;
    const std::string key = std::string("HKLM\\") + kComputerNameKey;
    for (const std::string &machine : {"\\\\" + cluster.node(2).address, std::string("\\\\node3")}) {
        run = cluster.TobjOn(0, {"reg", "get", key, "ComputerName", "--remote", machine});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, "sz: node3\n");
    }
    // node2 runs no agent: nothing answers there.
    run = cluster.TobjOn(0, {"reg", "get", key, "ComputerName", "--remote", "\\\\node2"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("error 53"), std::string::npos) << run.err;
    run = cluster.TobjOn(2, {"node", "stop"});
    EXPECT_EQ(run.code, 0) << run.err;
}

} // namespace
} // namespace agenttest
