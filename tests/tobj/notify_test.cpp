// tobj notify and tobj name's notification: outside a cluster the pass is
// refused with its reason; in a loopback cluster of three nodes, each with its
// agent and its link manager, the report tells per node what the pass did as
// nodes lose their agent, their computer name or the local node's reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskimage/image.h"
#include "kit/cluster.h"
#include "kit/control_preload.h"
#include "kit/node.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kComputerNameKey[] = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

class NotifyOutsideACluster : public ToolTest {};

TEST_F(NotifyOutsideACluster, NoPassIsMadeAndTheReasonIsGiven) {
    ToolRun run = Tobj({"notify"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.out.find("no notification pass: the node table could not be built"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("no cluster manager configured"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("no notification pass was made (log: "), std::string::npos) << run.err;

    const Json json = ParseJson(Tobj({"notify", "--json"}));
    EXPECT_EQ(json["pass_made"], false);
    EXPECT_EQ(json["result"], 1);
    EXPECT_EQ(json["nodes_listed"], nullptr);
    EXPECT_EQ(json["log"], Json::array({"Error in GetALLCMNodeList"}));
    EXPECT_TRUE(json["nodes"].empty());
    EXPECT_NE(json["nodes_error"].get<std::string>().find("CMDLL is missing"), std::string::npos) << json.dump(2);
}

// A cluster manager that fails: the node table's build prints its message on
// standard output, which the tool catches so that its own output stays whole.
TEST_F(NotifyOutsideACluster, WhatTheNodeTablePrintsIsToldApart) {
    ASSERT_EQ(Tobj({"reg", "set", "HKLM\\SOFTWARE\\TARVEX\\OSD", "CMDLL", TOBJ_CM_LIBRARY_PATH}).code, 0);
    ASSERT_EQ(Tobj({"reg", "set", "HKLM\\SOFTWARE\\tobjplat\\ClusterManager", "Source", "static"}).code, 0);
    const ToolRun json_run = Tobj({"notify", "--json"});
    EXPECT_EQ(json_run.code, 1);
    const Json json = ParseJson(json_run);
    EXPECT_EQ(json["printed"], Json::array({"Error in CMInitContext"}));
    EXPECT_EQ(json["node_table_printed"], Json::array({"Error in CMInitContext"}));
    EXPECT_NE(json["nodes_error"].get<std::string>().find("(status 8): CMInitContext: the static source has no "
                                                          "NodeList"),
              std::string::npos)
        << json.dump(2);

    const ToolRun run = Tobj({"notify"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out.find("Error in CMInitContext"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("tobj: the pass's node table build printed: Error in CMInitContext"), std::string::npos)
        << run.err;
}

TEST_F(NotifyOutsideACluster, NameNotifiesOnlyWhenAskedAndSaysWhenItCouldNot) {
    diskimage::Image image(512, 0);
    image.Standard({diskimage::Logical{}});
    AddWithTool(image, "disk.img", 1);
    ToolRun run = Tobj({"name", "1", "0", "PLAIN"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.find("notified"), std::string::npos) << run.out;

    run = Tobj({"name", "1", "0", "ASKED", "--notify"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.out.find("link name PLAIN -> ASKED"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("named here, but the other nodes were not told: no notification pass: the node "
                           "table could not be built"),
              std::string::npos)
        << run.err;

    run = Tobj({"name", "1", "0", "BOTH", "--notify", "--no-notify"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("excludes"), std::string::npos) << run.err;
}

class NotifyInACluster : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(cluster_.Start(&why)) << why;
        // An agent port of this test's own, so that concurrent tests never meet.
        const uint16_t port = kit::FreePort();
        ASSERT_NE(port, 0);
        diskimage::Image image(512, 0);
        image.Standard({diskimage::Logical{}, diskimage::Logical{}});
        image.SetDiskSignature(0x4E071F1);
        const std::string disk = cluster_.dir() + "/shared.img";
        image.Save(disk);
        for (size_t i = 0; i < cluster_.nodes().size(); ++i)
            for (const std::vector<std::string> &step : std::vector<std::vector<std::string>>{
                     {"reg", "set", "HKLM\\SOFTWARE\\tobjplat\\Network", "AgentPort", std::to_string(port),
                      "--type", "dword"},
                     {"machine", "add-disk", "--number", std::to_string(i + 1), disk},
                     {"node", "start"},
                     {"mgr", "start"}}) {
                const ToolRun run = cluster_.TobjOn(i, step);
                ASSERT_EQ(run.code, 0) << cluster_.node(i).name << " " << step[0] << ": " << run.err;
            }
    }
    void TearDown() override {
        for (size_t i = 0; i < cluster_.nodes().size(); ++i) {
            cluster_.TobjOn(i, {"mgr", "stop"});
            cluster_.TobjOn(i, {"node", "stop"});
        }
    }

    Json Report(size_t node, int code = 0) {
        const ToolRun run = cluster_.TobjOn(node, {"notify", "--json"});
        EXPECT_EQ(run.code, code) << run.err;
        return ParseJson(run);
    }

    // The report's node of that name.
    static Json NodeIn(const Json &report, const std::string &name) {
        for (const Json &node : report["nodes"])
            if (node["name"] == name)
                return node;
        ADD_FAILURE() << "no " << name << " in " << report.dump(2);
        return Json::object();
    }

    kit::Cluster cluster_{{kit::Cluster::Mode::Loopback, 3}};
};

TEST_F(NotifyInACluster, ReportFollowsWhatEachNodeDid) {
    // Named on node1: the default notification defines the link on node3.
    ToolRun run = cluster_.TobjOn(0, {"name", "1", "1", "shared-name"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("nodes notified: notification pass made over 3 nodes, 3 reachable"), std::string::npos)
        << run.out;
    run = cluster_.TobjOn(2, {"links", "--json"});
    EXPECT_NE(run.out.find("\"shared-name\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\\\\Device\\\\Harddisk3\\\\Partition2"), std::string::npos) << run.out;

    Json report = Report(0);
    EXPECT_EQ(report["pass_made"], true);
    EXPECT_EQ(report["nodes_listed"], 3);
    EXPECT_EQ(report["nodes_active"], 3);
    ASSERT_EQ(report["nodes"].size(), 3u) << report.dump(2);
    for (const Json &node : report["nodes"]) {
        SCOPED_TRACE(node.dump());
        EXPECT_EQ(node["local"], node["name"] == "node1");
        EXPECT_EQ(node["reachable"], true);
        EXPECT_EQ(node["computer_name"], "read");
        EXPECT_EQ(node["regenerated"], true);
        EXPECT_GT(node["link_manager_after"]["regenerations"], node["link_manager_before"]["regenerations"]);
        EXPECT_EQ(node["link_manager_after"]["last_links"], 1);
    }

    // node3 without its agent: not reachable, not tried.
    ASSERT_EQ(cluster_.TobjOn(2, {"node", "stop"}).code, 0);
    // node2 without its computer name: its registry read fails.
    ASSERT_EQ(cluster_.TobjOn(1, {"reg", "delete", kComputerNameKey, "ComputerName"}).code, 0);
    report = Report(0);
    EXPECT_EQ(report["pass_made"], true);
    EXPECT_EQ(report["nodes_active"], 2);
    // The log line of node2 has no line end; it is read whole all the same.
    EXPECT_EQ(report["unreadable_computer_names"], Json::array({"node2"}));
    const Json &log = report["log"];
    EXPECT_NE(std::find(log.begin(), log.end(), "Error obtaining computer name from registry on node node2"),
              log.end())
        << log.dump(2);
    EXPECT_EQ(NodeIn(report, "node1")["regenerated"], true);
    EXPECT_EQ(NodeIn(report, "node2")["computer_name"], "unreadable");
    EXPECT_EQ(NodeIn(report, "node2")["regenerated"], false);
    EXPECT_EQ(NodeIn(report, "node3")["reachable"], false);
    EXPECT_EQ(NodeIn(report, "node3")["computer_name"], "not tried");
    EXPECT_EQ(NodeIn(report, "node3")["link_manager_after"]["known"], false);
    const std::string unreached = "node3 (" + cluster_.node(2).address + ")";
    EXPECT_EQ(report["unreached"], Json::array({unreached})) << "node2 was reached, its name unreadable";
    run = cluster_.TobjOn(0, {"notify"});
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.out.find("over 3 nodes, 2 reachable; computer name unreadable on node2"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("tobj: the notification pass did not reach " + unreached + " ("), std::string::npos)
        << run.err;
    // So does a name's pass.
    run = cluster_.TobjOn(0, {"name", "1", "0", "while-node3-is-away"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("did not reach " + unreached), std::string::npos) << run.err;

    // node1 unreachable itself: no node is notified.
    ASSERT_EQ(cluster_.TobjOn(0, {"node", "stop"}).code, 0);
    report = Report(0, 1);
    EXPECT_EQ(report["pass_made"], false);
    EXPECT_EQ(report["why_not"], "this node is not among the reachable nodes, so no node was notified");
    EXPECT_EQ(NodeIn(report, "node2")["regenerated"], false);

    ASSERT_EQ(cluster_.TobjOn(1, {"node", "stop"}).code, 0);
    report = Report(0, 1);
    EXPECT_EQ(report["why_not"], "no node is reachable (no node agent accepted a share connection)");
}

// tobj on node1 can't define the link (a full root, as it meets it), though
// the stamp is on the shared disk: the pass goes out all the same, and every
// link manager, node1's own among them, makes the link from the stamp.
TEST_F(NotifyInACluster, AStampWhoseLinkFailsHereStillReachesTheOtherNodes) {
    std::vector<std::string> argv = kit::FaultWrapper(tobjplat::fault::Fn::DefineDosDeviceA, 1, ERROR_DISK_FULL);
    argv.insert(argv.end(), {TOBJ_PATH, "name", "1", "0", "stamped-only"});
    const ToolRun run = cluster_.RunOn(0, argv);
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("stamp written, link not defined on this node (error 112"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("nodes notified: notification pass made over 3 nodes, 3 reachable"), std::string::npos)
        << run.out;
    for (size_t i : {0u, 1u, 2u}) {
        const ToolRun links = cluster_.TobjOn(i, {"links", "--json"});
        EXPECT_NE(links.out.find("\"stamped-only\""), std::string::npos) << cluster_.node(i).name << ": " << links.out;
    }
}

} // namespace
} // namespace tooltest
