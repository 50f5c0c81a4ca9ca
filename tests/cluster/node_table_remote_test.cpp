// The node table of reachable nodes: a loopback cluster of the kit with
// node2's agent, the scripted cluster manager on node1 (this process), and
// names that node1's own hosts file resolves.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "agent/agent_fixture.h"
#include "node_table_util.h"
#include "tobjplat/node/hosts.h"

namespace {

using namespace nodetest;

class ReachableNodeTable : public agenttest::AgentTest {};

TEST_F(ReachableNodeTable, AConnectedNodeGetsItsSummaryCutToItsFieldAndStaysConnected) {
    StartAgent();
    // A name long enough that its summary passes the field's 99 characters.
    const std::string longName(120, 'l');
    const std::string hosts = node(0).root + "/table-hosts";
    std::ofstream(hosts) << "127.0.1.1 node1\n127.0.1.2 node2 " << longName << "\n";
    SetText(0, tobjplat::kNetworkKey, tobjplat::kHostsFileValue, hosts);
    SetText(0, "SOFTWARE\\TARVEX\\OSD", "CMDLL", SCRIPTED_CM_PATH);
    ScriptedCm cm(SCRIPTED_CM_PATH);
    ASSERT_TRUE(cm.loaded());
    // node1 runs no agent: the local node, unreachable.
    cm.Set(GoodScript({{1, "node1"}, {2, "node2"}, {3, longName}}, 1));
    const Build build = RunBuild();
    ASSERT_EQ(build.result, 1) << build.out;
    ASSERT_EQ(build.count, 3u);
    EXPECT_EQ(build.out, "");

    const NODEINFO &local = At(build, 0);
    EXPECT_EQ(local.bLocal, 1u);
    EXPECT_EQ(local.bReachable, 0u);
    EXPECT_STREQ(local.szSharePath, "\\\\127.0.1.1\\c$");
    EXPECT_STREQ(local.szDescription, "");

    const NODEINFO &reached = At(build, 1);
    EXPECT_EQ(reached.bReachable, 1u);
    EXPECT_EQ(reached.bLocal, 0u);
    EXPECT_EQ(reached.nNodeNum, 2);
    EXPECT_EQ(reached.Address.sin_family, AF_INET);
    EXPECT_EQ(reached.Address.sin_port, 0);
    const BYTE address[4] = {127, 0, 1, 2};
    EXPECT_EQ(memcmp(&reached.Address.sin_addr, address, 4), 0);
    EXPECT_EQ(std::string(reached.Address.sin_zero, 8), std::string(8, '\0'));
    EXPECT_STREQ(reached.szIpAddress, "127.0.1.2");
    EXPECT_STREQ(reached.szSharePath, "\\\\127.0.1.2\\c$");
    EXPECT_STREQ(reached.szMachineName, "\\\\127.0.1.2");
    EXPECT_STREQ(reached.szShareName, "c$");
    EXPECT_STREQ(reached.szLocalName, "");
    EXPECT_STREQ(reached.szDescription, "node2|2|\\\\127.0.1.2|c$|");

    const NODEINFO &named = At(build, 2);
    EXPECT_EQ(named.bReachable, 1u);
    EXPECT_EQ(std::string(named.pszNodeName), longName);
    EXPECT_EQ(std::string(named.szDescription), longName.substr(0, sizeof named.szDescription - 1));

    ReleaseNodeTable(build.table, build.count);
    // The connection made by the build is left in place.
    EXPECT_EQ(WNetCancelConnection2A("\\\\127.0.1.2\\c$", 0, FALSE), DWORD(NO_ERROR));
}

} // namespace
