// The kit's clusters: namespaced ones with Corosync (root only) and loopback ones.
#include "kit/cluster.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "kit/cluster_net.h"
#include "kit/loop_device.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// The string lives only in the if, so a test can declare its own `why` afterwards. An empty reason
// lets the test go on; otherwise GTEST_SKIP returns from the function it stands in, so the macro
// belongs in the test body itself, before anything is set up.
#define SKIP_UNLESS_NAMESPACES(corosync)                                                  \
    if (const std::string why = Cluster::NamespacesUnavailable(corosync); !why.empty()) \
    GTEST_SKIP() << why

// A file that can't be opened reads as empty text, so a comparison fails and shows it.
std::string Read(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Signal 0 delivers nothing and only asks whether the pid exists. EPERM would mean a live process
// of another user, so ESRCH alone counts as gone; an ended child that nobody has reaped still
// exists.
bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// What a node's registry says of a value, through tobj on the node.
std::string RegGet(const Cluster &cluster, size_t i, const std::string &key, const std::string &name) {
    // EXPECT rather than ASSERT, which can't return from a function with a result; on failure the
    // caller goes on with whatever was printed.
    const ProgramRun run = cluster.TobjOn(i, {"reg", "get", key, name});
    EXPECT_EQ(run.code, 0) << run.err;
    return run.out;
}

// A pid of no process: a child that has ended and been reaped.
pid_t DeadPid() {
    // The child leaves by _exit, so it runs none of the test program's exit handlers and flushes
    // none of its copied buffers.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    // Until it is reaped, the ended child keeps its pid and would still pass for a live process.
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

TEST(NamespacedCluster, ThreeNodesFormFailRejoinAndLeaveNothingBehind) {
    SKIP_UNLESS_NAMESPACES(true);
    Cluster cluster({Cluster::Mode::Namespaced, 3});
    std::string why;
    ASSERT_TRUE(cluster.Start(&why)) << why;
    EXPECT_TRUE(net::RouteExists()) << "the nodes' range is unreachable from the host";
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cluster.Members(i), 3) << cluster.node(i).name;
        const ProgramRun addr = cluster.RunOn(i, {"ip", "-o", "-4", "addr", "show", "dev", "eth0"});
        EXPECT_NE(addr.out.find("inet " + cluster.node(i).address + "/15"), std::string::npos)
            << addr.out << addr.err;
        EXPECT_NE(RegGet(cluster, i, "HKLM\\SOFTWARE\\tobjplat\\ClusterManager", "Source")
                      .find("corosync"),
                  std::string::npos);
    }

    // A node that leaves (SIGTERM) or dies (SIGKILL) is dropped by the others,
    // and one started again rejoins.
    ASSERT_TRUE(cluster.StopCorosync(2, &why)) << why;
    // Node 0 watches throughout: the members go from 3 to 2 to 1. A killed daemon can't announce
    // that it leaves, so the others notice only by a timeout, hence the longer limit.
    EXPECT_TRUE(cluster.WaitForMembers(0, 2, std::chrono::seconds(10), &why)) << why;
    ASSERT_TRUE(cluster.KillCorosync(1, &why)) << why;
    EXPECT_TRUE(cluster.WaitForMembers(0, 1, std::chrono::seconds(15), &why)) << why;
    ASSERT_TRUE(cluster.StartCorosync(1, &why)) << why;
    ASSERT_TRUE(cluster.StartCorosync(2, &why)) << why;
    // Each node is asked, since one may see the full membership before another does.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(cluster.WaitForMembers(i, 3, std::chrono::seconds(15), &why)) << why;

    // Collected after the restarts, so that the daemons now running are the ones checked, and
    // before the tear-down that ends them.
    std::vector<pid_t> pids;
    for (const ClusterNode &node : cluster.nodes())
        pids.push_back(node.corosync);
    const std::string prefix = cluster.prefix();
    // Called here so the checks below can look at what is left; the destructor's own call then
    // returns at once.
    cluster.TearDown();
    EXPECT_TRUE(net::NamespacesWith(prefix).empty());
    EXPECT_TRUE(net::LinksWith(prefix).empty());
    for (const pid_t pid : pids)
        EXPECT_TRUE(Gone(pid)) << "Corosync " << pid << " still runs";
    // Another test process may hold the shared route at this moment, so its absence can't be
    // demanded: only that this cluster is no holder and that no route stands without one.
    const std::vector<std::string> holders = net::RouteHolders();
    EXPECT_EQ(std::find(holders.begin(), holders.end(), prefix), holders.end());
    EXPECT_FALSE(net::RouteWithoutHolder()) << "the route outlived the last cluster";
    // The closing dash keeps pid 412 from matching the files of pid 4123.
    for (const pid_t pid : pids)
        for (const fs::directory_entry &e : fs::directory_iterator("/dev/shm"))
            EXPECT_EQ(e.path().filename().string().find("qb-corosync-" + std::to_string(pid) + "-"),
                      std::string::npos);
}

TEST(NamespacedCluster, StartRemovesWhatARunThatIsGoneLeftBehind) {
    SKIP_UNLESS_NAMESPACES(false);
    // Built like the kit's own prefixes: a dead pid 4123 gives "tk4123x0".
    const std::string dead = "tk" + std::to_string(DeadPid()) + "x0";
    // This prefix holds the running process's pid. The kit numbers its clusters from 0, so 99
    // stays clear of the one started below.
    const std::string live = net::Prefix(99);
    std::string why;
    // One namespace and one bridge for each prefix, which is why exactly one of each must remain
    // for the live one.
    for (const std::string &prefix : {dead, live}) {
        ASSERT_TRUE(net::Run({"ip", "netns", "add", prefix + "n1"}, &why)) << why;
        ASSERT_TRUE(net::Run({"ip", "link", "add", prefix + "b", "type", "bridge"}, &why)) << why;
    }
    Cluster cluster({Cluster::Mode::Namespaced, 1, false});
    const bool started = cluster.Start(&why);
    // Both results are taken before the deletes below, which would change them.
    const bool dead_gone = net::NamespacesWith(dead).empty() && net::LinksWith(dead).empty();
    const bool live_kept = net::NamespacesWith(live).size() == 1 && net::LinksWith(live).size() == 1;
    net::Run({"ip", "netns", "delete", live + "n1"}, &why);
    net::Run({"ip", "link", "delete", live + "b"}, &why);
    // Has work only if Start left these in place, so the result is ignored.
    net::Run({"ip", "netns", "delete", dead + "n1"}, &why);
    net::Run({"ip", "link", "delete", dead + "b"}, &why);
    EXPECT_TRUE(started) << why;
    EXPECT_TRUE(dead_gone) << "the leftovers of a run that is gone stay";
    EXPECT_TRUE(live_kept) << "the names of a live process were removed";
}

// As separate hosts see one LUN: on a namespaced cluster each node has an
// image through a loop device of its own, recorded, and detached by the
// tear-down; on a loopback cluster each node has the image itself.
TEST(NamespacedCluster, EachNodeHasAnImageThroughALoopDeviceOfItsOwnUntilTheTearDown) {
    SKIP_UNLESS_NAMESPACES(false);
    if (!CanAttachLoopDevices())
        GTEST_SKIP() << "attaching loop devices needs root and /dev/loop-control";
    std::string why;
    for (const Cluster::Mode mode : {Cluster::Mode::Namespaced, Cluster::Mode::Loopback}) {
        const bool namespaced = mode == Cluster::Mode::Namespaced;
        SCOPED_TRACE(namespaced ? "namespaced" : "loopback");
        Cluster cluster({mode, 2, false});
        ASSERT_TRUE(cluster.Start(&why)) << why;
        EXPECT_EQ(cluster.UsesLoopDevices(), namespaced);
        const std::string image = cluster.dir() + "/disk.img";
        // The temporary stream creates the file, because resize_file needs one that exists; the
        // comma then yields its path. The size is 1 MiB.
        fs::resize_file((std::ofstream(image), image), 1 << 20);
        std::set<std::string> paths;
        for (size_t i = 0; i < 2; ++i) {
            // Node 0 gets disk number 3 and node 1 gets 4, so a mix-up between the nodes' tables
            // shows.
            ASSERT_TRUE(cluster.AddDisk(i, image, int(i) + 3, 512, &why)) << why;
            ASSERT_EQ(cluster.node(i).disks.size(), 1u);
            const testbed::NodeDisk &disk = cluster.node(i).disks[0];
            EXPECT_EQ(disk.number, int(i) + 3);
            // A set, so its size tells whether the nodes share a path: 2 for separate loop
            // devices, 1 for the image itself.
            paths.insert(disk.path);
            if (namespaced)
                EXPECT_EQ(LoopBackingFile(disk.path), fs::canonical(image).string()) << disk.path;
            else
                EXPECT_EQ(disk.path, image);
            // Its row in the node's disk table: number, sector size, ..., path.
            const ProgramRun disks = cluster.TobjOn(i, {"machine", "disks"});
            std::istringstream rows(disks.out);
            std::vector<std::string> row;
            // Splits each line at white space and stops with the matching row's cells in `row`.
            for (std::string line; std::getline(rows, line);) {
                std::istringstream cells(line);
                row.assign(std::istream_iterator<std::string>(cells), {});
                if (!row.empty() && row[0] == std::to_string(i + 3))
                    break;
            }
            // An ASSERT, as the indexing below needs all five cells.
            ASSERT_EQ(row.size(), 5u) << disks.out;
            EXPECT_EQ(row[1], "512");
            EXPECT_EQ(row[4], disk.path);
        }
        EXPECT_EQ(paths.size(), namespaced ? 2u : 1u);
        // Copies, so the entries can still be checked after the tear-down.
        std::vector<testbed::Record::Entry> loops;
        for (const testbed::Record::Entry &e : cluster.record().entries())
            if (e.kind == "loop")
                loops.push_back(e);
        EXPECT_EQ(loops.size(), namespaced ? 2u : 0u);
        for (const testbed::Record::Entry &e : loops)
            EXPECT_EQ(paths.count(e.value), 1u) << e.value;
        cluster.TearDown();
        // Asks whether the device is still over this image, not whether it exists: a loop device's
        // node can outlast the detaching and be used for something else.
        for (const testbed::Record::Entry &e : loops)
            EXPECT_FALSE(testbed::OverItsImage(e)) << e.value << " is still attached";
    }
}

TEST(LoopbackCluster, ThreeNodesOnTheStaticNodeList) {
    Cluster cluster({Cluster::Mode::Loopback, 3});
    std::string why;
    ASSERT_TRUE(cluster.Start(&why)) << why;
    EXPECT_EQ(Read(cluster.dir() + "/nodes"),
              "1 node1 127.0.1.1\n2 node2 127.0.1.2\n3 node3 127.0.1.3\n");
    EXPECT_EQ(Read(cluster.dir() + "/hosts"), "127.0.1.1 node1\n127.0.1.2 node2\n127.0.1.3 node3\n");
    for (size_t i = 0; i < 3; ++i) {
        const ClusterNode &node = cluster.node(i);
        EXPECT_TRUE(node.netns.empty());
        EXPECT_NE(RegGet(cluster, i, "HKLM\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                         "ComputerName")
                      .find(node.name),
                  std::string::npos);
        EXPECT_NE(RegGet(cluster, i, "HKLM\\SOFTWARE\\tobjplat\\ClusterManager", "Source").find("static"),
                  std::string::npos);
        EXPECT_NE(RegGet(cluster, i, "HKLM\\SOFTWARE\\tobjplat\\Network", "Address").find(node.address),
                  std::string::npos);
    }
    // Taken while the cluster still stands. The tear-down keeps the files of a failed test, so
    // after an earlier failure this check fails too.
    const std::string work = fs::path(cluster.dir()).parent_path().string();
    cluster.TearDown();
    EXPECT_FALSE(fs::exists(work)) << "the cluster's files are removed";
}

} // namespace
} // namespace kit
