// tobj cluster status on every node of a cluster of the kit: loopback nodes
// with the static node list, and three namespaced nodes with their own
// Corosync (root only; skipped with the reason otherwise).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kit/cluster.h"
#include "tool_test.h"

namespace {

using kit::Cluster;

nlohmann::ordered_json StatusOn(const Cluster &cluster, size_t i) {
    return tooltest::ParseJson(cluster.TobjOn(i, {"cluster", "status", "--json"}));
}

// Every node shows `ids` (in any order) as members with their names and
// addresses, and itself as the local node. No agent runs on these nodes, so
// no member is reachable.
void ExpectMembers(const Cluster &cluster, size_t i, const std::vector<size_t> &ids) {
    const auto json = StatusOn(cluster, i);
    ASSERT_EQ(json["ok"], true) << json.dump();
    EXPECT_EQ(json["local"], cluster.node(i).id) << cluster.node(i).name;
    ASSERT_EQ(json["members"].size(), ids.size()) << json.dump();
    for (const auto &member : json["members"]) {
        const size_t id = member["number"].get<size_t>();
        ASSERT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << json.dump();
        const testbed::ClusterNode &node = cluster.node(id - 1);
        EXPECT_EQ(member["name"], node.name);
        EXPECT_EQ(member["address"], node.address);
        EXPECT_EQ(member["reachable"], false) << "no agent answers for " << node.name;
        EXPECT_EQ(member["local"], id == cluster.node(i).id);
    }
}

TEST(ClusterMembers, LoopbackNodesEachShowTheWholeStaticListAndThemselves) {
    Cluster cluster({Cluster::Mode::Loopback, 3});
    std::string why;
    ASSERT_TRUE(cluster.Start(&why)) << why;
    for (size_t i = 0; i < 3; ++i)
        ExpectMembers(cluster, i, {1, 2, 3});
}

TEST(ClusterMembers, NamespacedNodesShareTheirMembershipAndDropAStoppedNode) {
    if (const std::string why = Cluster::NamespacesUnavailable(true); !why.empty())
        GTEST_SKIP() << why;
    Cluster cluster({Cluster::Mode::Namespaced, 3});
    std::string why;
    ASSERT_TRUE(cluster.Start(&why)) << why;
    for (size_t i = 0; i < 3; ++i)
        ExpectMembers(cluster, i, {1, 2, 3});

    ASSERT_TRUE(cluster.StopCorosync(2, &why)) << why;
    // A node that leaves with SIGTERM is gone from the others' view well within
    // the failure-detection time (token 1000 ms): 40 looks, 100 ms apart.
    for (size_t i = 0; i < 2; ++i) {
        for (int look = 0; look < 40 && StatusOn(cluster, i)["members"].size() != 2; ++look)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ExpectMembers(cluster, i, {1, 2});
    }
    const auto stopped = StatusOn(cluster, 2);
    EXPECT_EQ(stopped["ok"], false);
    EXPECT_NE(stopped["error"].get<std::string>().find("Corosync is not running on this node"),
              std::string::npos);
}

} // namespace
