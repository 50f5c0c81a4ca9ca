// The cluster manager's Corosync session, kept for the life of a process: one
// process follows node1's membership while a member leaves and while node1's
// own Corosync stops and starts again (root only; skipped with the reason
// otherwise).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "kit/cluster.h"

namespace {

#ifndef CM_SESSION_PROBE
#error "CM_SESSION_PROBE: the probe program of this build"
#endif

// Waits (bounded) for the probe's n-th change.
bool Reached(const std::string &steps, int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(steps + "/" + std::to_string(n))) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(CorosyncSession, OneProcessSeesAMemberLeaveAndItsOwnCorosyncRestart) {
    if (const std::string why = kit::Cluster::NamespacesUnavailable(true); !why.empty())
        GTEST_SKIP() << why;
    kit::Cluster cluster({kit::Cluster::Mode::Namespaced, 3});
    std::string why;
    ASSERT_TRUE(cluster.Start(&why)) << why;
    const std::string steps = cluster.node(0).root + "/probe-steps";
    std::filesystem::create_directories(steps);
    auto probe = std::async(std::launch::async, [&] {
        return cluster.RunOn(0, {CM_SESSION_PROBE, steps, "3", "2", "down", "2"}, std::chrono::seconds(90));
    });
    EXPECT_TRUE(Reached(steps, 1));
    EXPECT_TRUE(cluster.StopCorosync(2, &why)) << why;
    EXPECT_TRUE(Reached(steps, 2));
    EXPECT_TRUE(cluster.StopCorosync(0, &why)) << why;
    EXPECT_TRUE(Reached(steps, 3));
    EXPECT_TRUE(cluster.StartCorosync(0, &why)) << why;
    const testbed::ProgramRun run = probe.get();
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    // The members as they went: all three, node3 gone, node1's Corosync
    // stopped, and node1 back (alone at first, as it forms) with node2, on a
    // session opened afresh.
    EXPECT_TRUE(run.out == "3\n2\ndown\n2\n" || run.out == "3\n2\ndown\n1\n2\n") << run.out;
}

} // namespace
