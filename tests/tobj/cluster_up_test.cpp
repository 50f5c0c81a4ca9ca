// tobj cluster up|exec|down: three namespaced nodes made, used and torn down,
// checked against the record of what was made, each node's disks against the
// loop devices it names (root with Corosync; skipped with the reason
// otherwise); a failed up, an interrupted one, refused ones, and down again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/cluster.h"
#include "kit/node.h"
#include "kit/temp_dir.h"
#include "testbed/cluster_net.h"
#include "testbed/loop_device.h"
#include "testbed/record.h"
#include "testbed/temp_file.h"
#include "tool_test.h"

namespace {

namespace fs = std::filesystem;
using testbed::ProgramRun;
using tooltest::HostTobj;

#define SKIP_UNLESS_NAMESPACES()                                                              \
    if (const std::string why = kit::Cluster::NamespacesUnavailable(true); !why.empty()) \
    GTEST_SKIP() << why

// A new folder of this test's own; removed with the object.
class Folder : public kit::TempDir {
public:
    Folder() : kit::TempDir("tobjup") {}
};


ProgramRun Exec(const std::string &dir, unsigned node, const std::vector<std::string> &args,
                const std::string &input = "") {
    std::vector<std::string> all = {"cluster", "exec", "--dir", dir, std::to_string(node), "--"};
    all.insert(all.end(), args.begin(), args.end());
    return HostTobj(all, input);
}

// Whether the recorded process is gone: no such pid, another process's start
// time, or a zombie whose parent has yet to reap it.
bool Gone(const testbed::Record::Entry &p) {
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(p.pid) + "/stat"), stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return true;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    return f.size() < 20 || f[0] == "Z" || std::stoull(f[19]) != p.start;
}

size_t Lines(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// The paths of node `node`'s disk table (`machine disks`, the last column).
std::vector<std::string> DiskPaths(const std::string &dir, unsigned node) {
    const ProgramRun run = Exec(dir, node, {"machine", "disks"});
    EXPECT_EQ(run.code, 0) << run.err;
    std::vector<std::string> paths;
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line))
        paths.push_back(line.substr(line.rfind(' ') + 1));
    return paths;
}

std::vector<testbed::Record::Entry> Loops(const testbed::Record &record) {
    std::vector<testbed::Record::Entry> loops;
    for (const auto &e : record.entries())
        if (e.kind == "loop")
            loops.push_back(e);
    return loops;
}

TEST(ClusterUp, ThreeNodesShareTheirDisksAndMembershipAndDownLeavesNothing) {
    SKIP_UNLESS_NAMESPACES();
    Folder base;
    ASSERT_FALSE(base.path().empty());
    const std::string dir = base.path() + "/c";
    const ProgramRun up = HostTobj({"cluster", "up", "--nodes", "3", "--dir", dir});
    // Whatever happens below, what up made is removed by its record.
    struct Down {
        std::string dir;
        ~Down() { HostTobj({"cluster", "down", "--dir", dir}); }
    } down_at_end{dir};
    ASSERT_EQ(up.code, 0) << up.out << up.err;
    EXPECT_NE(up.out.find("tobj cluster exec --dir " + dir + " 1 -- list"), std::string::npos) << up.out;
    EXPECT_NE(up.out.find("tobj cluster down --dir " + dir), std::string::npos) << up.out;

    testbed::Record record;
    bool absent = true;
    std::string why;
    ASSERT_TRUE(record.Load(dir + "/cluster.record", &absent, &why)) << why;
    ASSERT_FALSE(absent);
    ASSERT_EQ(record.nodes().size(), 3u);
    std::map<std::string, size_t> kinds;
    for (const auto &e : record.entries())
        ++kinds[e.kind];
    EXPECT_EQ(kinds["process"], 9u) << "a Corosync, a tobjnode and a tobjmgr on each node";
    EXPECT_EQ(kinds["netns"], 3u);
    EXPECT_EQ(kinds["link"], 4u) << "the bridge and a link a node";
    EXPECT_EQ(kinds["route"], 1u);
    for (const auto &e : record.entries()) {
        if (e.kind == "process") {
            EXPECT_FALSE(Gone(e)) << e.value << " runs after up has exited";
        }
    }

    // As separate hosts on one LUN: every node has each shared image through a
    // loop device of its own, the one its record names.
    const bool loops = testbed::CanAttachLoopDevices();
    EXPECT_EQ(kinds["loop"], loops ? 6u : 0u);
    const std::string folder = fs::canonical(dir).string();
    const std::set<std::string> images = {folder + "/shared1.img", folder + "/shared2.img"};
    std::map<std::string, std::set<std::string>> devices_of; // image -> the nodes' devices over it
    std::set<std::string> recorded;
    for (const auto &e : Loops(record))
        recorded.insert(e.value + " " + e.image);
    for (unsigned n = 1; n <= 3; ++n) {
        const std::vector<std::string> paths = DiskPaths(dir, n);
        EXPECT_EQ(paths.size(), 2u) << "node " << n;
        for (const std::string &path : paths) {
            if (!loops) {
                EXPECT_EQ(images.count(path), 1u) << path;
                continue;
            }
            EXPECT_EQ(path.rfind("/dev/loop", 0), 0u) << path;
            const std::string backing = testbed::LoopBackingFile(path);
            EXPECT_EQ(images.count(backing), 1u) << path << " is over '" << backing << "'";
            EXPECT_EQ(recorded.count(path + " " + backing), 1u) << path << " is not recorded";
            devices_of[backing].insert(path);
        }
    }
    if (loops) {
        EXPECT_EQ(devices_of.size(), 2u);
        for (const auto &[image, devices] : devices_of)
            EXPECT_EQ(devices.size(), 3u) << image << ": two nodes share a loop device";
        std::set<std::string> all;
        for (const auto &[image, devices] : devices_of)
            all.insert(devices.begin(), devices.end());
        EXPECT_EQ(all.size(), 6u);
        EXPECT_NE(up.out.find("each through a loop device of the node's own"), std::string::npos) << up.out;
    }

    // Each node sees both shared disks, numbered its own way, with the same stamps.
    std::map<std::string, std::set<int64_t>> numbers; // a stamp's disk number on each node
    for (unsigned n = 1; n <= 3; ++n) {
        const auto json = tooltest::ParseJson(Exec(dir, n, {"list", "--json"}));
        std::set<std::string> names;
        for (const auto &disk : json["disks"])
            for (const auto &slot : disk["slots"])
                if (slot["linked"] == true) {
                    names.insert(slot["link_name"].get<std::string>());
                    numbers[slot["link_name"].get<std::string>()].insert(disk["disk_number"].get<int64_t>());
                }
        EXPECT_EQ(names, (std::set<std::string>{"data1", "data2", "logs1"})) << "node " << n;
    }
    for (const auto &[name, seen] : numbers)
        EXPECT_EQ(seen.size(), 3u) << name << "'s disk has the same number on two nodes";

    // Standard input, output and the exit code pass through: bytes written
    // through a link on node 1 are read by the same name on node 3.
    const ProgramRun wrote = Exec(dir, 1, {"write", "data2"}, "through the shared disk");
    EXPECT_EQ(wrote.code, 0) << wrote.err;
    const ProgramRun read = Exec(dir, 3, {"read", "data2", "--length", "23"});
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(read.out, "through the shared disk");
    EXPECT_EQ(Exec(dir, 2, {"reg", "get", "nothing", "x"}).code, 2);
    const ProgramRun bad = Exec(dir, 4, {"list"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err, "tobj: no node 4 in " + dir + " (its nodes are 1 to 3)\n");

    for (unsigned n = 1; n <= 3; ++n) {
        const auto status = tooltest::ParseJson(Exec(dir, n, {"cluster", "status", "--json"}));
        ASSERT_EQ(status["ok"], true) << status.dump();
        EXPECT_EQ(status["local"], n);
        ASSERT_EQ(status["members"].size(), 3u) << status.dump();
        for (const auto &m : status["members"]) {
            EXPECT_EQ(m["reachable"], true) << m.dump();
            EXPECT_EQ(m["local"], m["number"] == n) << m.dump();
            EXPECT_EQ(m["address"], "198.18.0." + std::to_string(m["number"].get<int>()));
        }
    }

    const ProgramRun down = HostTobj({"cluster", "down", "--dir", dir});
    EXPECT_EQ(down.code, 0) << down.out << down.err;
    for (const auto &e : record.entries()) {
        if (e.kind == "process") {
            EXPECT_TRUE(Gone(e)) << e.value << " (pid " << e.pid << ") still runs";
        } else if (e.kind == "netns") {
            EXPECT_FALSE(testbed::net::NamespaceExists(e.value)) << e.value;
        } else if (e.kind == "link") {
            EXPECT_FALSE(testbed::net::LinkExists(e.value)) << e.value;
        }
        if (e.kind == "route") {
            const auto holders = testbed::net::RouteHolders();
            EXPECT_EQ(std::find(holders.begin(), holders.end(), e.value), holders.end());
        }
        if (e.kind == "loop") {
            EXPECT_FALSE(testbed::OverItsImage(e)) << e.value << " is still attached to " << e.image;
        }
    }
    EXPECT_NE(down.out.find(", 3 namespaces and 4 links removed, " + std::to_string(kinds["loop"]) +
                            " loop devices detached, "),
              std::string::npos)
        << down.out;
    EXPECT_FALSE(fs::exists(dir)) << "up made the folder, so down removes it";
    const ProgramRun again = HostTobj({"cluster", "down", "--dir", dir});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, "nothing recorded in " + dir + ": nothing to tear down\n");
}

TEST(ClusterUp, AFailedOrRefusedUpLeavesNothingButItsFilesAndDownRemovesThose) {
    SKIP_UNLESS_NAMESPACES();
    Folder base;
    ASSERT_FALSE(base.path().empty());

    // Refused before anything is made: counts out of range, a folder in use.
    for (const char *count : {"0", "65"}) {
        const ProgramRun run = HostTobj({"cluster", "up", "--nodes", count, "--dir", base.path() + "/n"});
        EXPECT_EQ(run.code, 2) << count;
        EXPECT_EQ(Lines(run.err), 2u) << run.err; // CLI11's line and its hint
        EXPECT_FALSE(fs::exists(base.path() + "/n"));
    }
    const std::string used = base.path() + "/used";
    fs::create_directories(used);
    std::ofstream(used + "/mine") << "keep";
    const ProgramRun in_use = HostTobj({"cluster", "up", "--dir", used});
    EXPECT_EQ(in_use.code, 1);
    EXPECT_EQ(in_use.err, "tobj: cluster up: " + used + " is not an empty folder (give a new or empty one)\n");
    EXPECT_TRUE(fs::exists(used + "/mine"));
    EXPECT_FALSE(fs::exists(used + "/cluster.record"));

    // A folder whose node roots would be too long fails once the namespaces
    // are made, at the first node: everything on the host is removed again.
    const std::string dir = base.path() + "/" + std::string(250 - base.path().size(), 'd');
    pid_t up_pid = 0;
    testbed::TempFile err("up-err");
    {
        up_pid = fork();
        ASSERT_GE(up_pid, 0);
        if (up_pid == 0) {
            if (!freopen(err.path().c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout))
                _exit(126);
            execl(TOBJ_PATH, TOBJ_PATH, "cluster", "up", "--nodes", "2", "--dir", dir.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(up_pid, &status, 0), up_pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    }
    const std::vector<uint8_t> bytes = diskimage::ReadFile(err.path());
    const std::string said(bytes.begin(), bytes.end());
    EXPECT_EQ(Lines(said), 1u) << said;
    EXPECT_EQ(said.rfind("tobj: cluster up: '", 0), 0u) << said;
    EXPECT_NE(said.find(" --machine " + dir + "/node1 machine init"), std::string::npos) << said;
    EXPECT_NE(said.find("; torn down (its files stay for a look: 'tobj cluster down --dir " + dir +
                        "' removes them)\n"),
              std::string::npos)
        << said;
    const std::string prefix = "tu" + std::to_string(up_pid) + "x";
    EXPECT_TRUE(testbed::net::NamespacesWith(prefix).empty());
    EXPECT_TRUE(testbed::net::LinksWith(prefix).empty());
    const auto holders = testbed::net::RouteHolders();
    EXPECT_EQ(std::find(holders.begin(), holders.end(), prefix), holders.end());
    EXPECT_TRUE(fs::exists(dir + "/cluster.record"));
    EXPECT_TRUE(fs::exists(dir + "/cluster")) << "the cluster folder stays for a look";

    for (int round = 0; round < 2; ++round) {
        const ProgramRun down = HostTobj({"cluster", "down", "--dir", dir});
        EXPECT_EQ(down.code, 0) << down.err;
        EXPECT_EQ(down.out, round == 0 ? "torn down: 0 processes ended, 0 namespaces and 0 links removed, "
                                         "0 loop devices detached, 2 files removed\n"
                                       : "nothing recorded in " + dir + ": nothing to tear down\n");
        EXPECT_FALSE(fs::exists(dir));
    }
    EXPECT_TRUE(fs::exists(used + "/mine")) << "down touched a folder it did not make";
}

// Interrupted once every node has its loop devices (its Corosync not yet
// formed): up fails as any failed up does, and what it made on the host goes,
// its loop devices too.
TEST(ClusterUp, AnUpInterruptedAfterItsLoopDevicesDetachesThem) {
    SKIP_UNLESS_NAMESPACES();
    if (!testbed::CanAttachLoopDevices())
        GTEST_SKIP() << "attaching loop devices needs root and /dev/loop-control";
    Folder base;
    ASSERT_FALSE(base.path().empty());
    const std::string dir = base.path() + "/cut";
    testbed::BackgroundProgram up({TOBJ_PATH, "cluster", "up", "--nodes", "2", "--dir", dir});
    ASSERT_TRUE(up.started());
    struct Down {
        std::string dir;
        ~Down() { HostTobj({"cluster", "down", "--dir", dir}); }
    } down_at_end{dir};
    // Two shared images on two nodes: four devices, each recorded before use.
    std::vector<testbed::Record::Entry> loops;
    for (int wait = 0; wait < 3000 && loops.size() < 4; ++wait) {
        testbed::Record record;
        bool absent = true;
        std::string why;
        if (record.Load(dir + "/cluster.record", &absent, &why))
            loops = Loops(record);
        if (loops.size() < 4)
            usleep(10 * 1000);
    }
    ASSERT_EQ(loops.size(), 4u) << up.Output();
    for (const auto &e : loops)
        EXPECT_TRUE(testbed::OverItsImage(e)) << e.value << " is recorded before it is attached";
    ASSERT_EQ(kill(up.pid(), SIGTERM), 0);
    const ProgramRun run = up.Finish(std::chrono::seconds(60));
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "tobj: cluster up: interrupted; torn down (its files stay for a look: 'tobj cluster down "
                       "--dir " + dir + "' removes them)\n");
    for (const auto &e : loops)
        EXPECT_FALSE(testbed::OverItsImage(e)) << e.value << " is still attached to " << e.image;
    const std::string prefix = "tu" + std::to_string(up.pid()) + "x";
    EXPECT_TRUE(testbed::net::NamespacesWith(prefix).empty());
    EXPECT_TRUE(testbed::net::LinksWith(prefix).empty());

    const ProgramRun down = HostTobj({"cluster", "down", "--dir", dir});
    EXPECT_EQ(down.code, 0) << down.err;
    EXPECT_EQ(down.out.rfind("torn down: 0 processes ended, 0 namespaces and 0 links removed, 0 loop devices "
                             "detached, ",
                             0),
              0u)
        << down.out;
    EXPECT_FALSE(fs::exists(dir));
}

// tobj with `args`, as the user nobody when this test runs as root (it gives
// root up in the child), else as this user.
ProgramRun TobjWithoutRoot(const std::vector<std::string> &args) {
    if (geteuid() != 0)
        return HostTobj(args);
    testbed::TempFile out("up-out"), err("up-err");
    chmod(out.path().c_str(), 0666);
    chmod(err.path().c_str(), 0666);
    std::vector<std::string> all = {TOBJ_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        unsetenv("TOBJ_MACHINE");
        if (!freopen(out.path().c_str(), "w", stdout) || !freopen(err.path().c_str(), "w", stderr) ||
            setgid(65534) != 0 || setuid(65534) != 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ProgramRun run;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return run;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::vector<uint8_t> o = diskimage::ReadFile(out.path()), e = diskimage::ReadFile(err.path());
    run.out.assign(o.begin(), o.end());
    run.err.assign(e.begin(), e.end());
    return run;
}

TEST(ClusterUp, IsRefusedWithoutRoot) {
    const ProgramRun run = TobjWithoutRoot({"cluster", "up", "--dir", "/nonexistent/never"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "tobj: cluster up needs root: it makes network namespaces, links and a "
                       "route (run it as root, or give --loopback)\n");
}

// Without root, --loopback makes nodes on loopback addresses with the static
// node list, whose services run and answer, and down removes all of it.
TEST(ClusterUp, LoopbackNodesComeUpAndGoDownWithoutRoot) {
    Folder base;
    ASSERT_FALSE(base.path().empty());
    chmod(base.path().c_str(), 0777); // for nobody
    const std::string dir = base.path() + "/c";
    const ProgramRun up = TobjWithoutRoot({"cluster", "up", "--loopback", "--nodes", "2", "--dir", dir});
    struct Down {
        std::string dir;
        ~Down() { HostTobj({"cluster", "down", "--dir", dir}); }
    } down_at_end{dir};
    ASSERT_EQ(up.code, 0) << up.out << up.err;
    EXPECT_NE(up.out.find("127.0.1.2"), std::string::npos) << up.out;
    EXPECT_NE(up.out.find("each node runs tobjnode and tobjmgr, with the static node list"), std::string::npos)
        << up.out;
    testbed::Record record;
    bool absent = true;
    std::string why;
    ASSERT_TRUE(record.Load(dir + "/cluster.record", &absent, &why)) << why;
    EXPECT_FALSE(record.HoldsHostThings());
    std::vector<testbed::Record::Entry> processes;
    for (const auto &e : record.entries())
        if (e.kind == "process")
            processes.push_back(e);
    EXPECT_EQ(processes.size(), 4u) << "a tobjnode and a tobjmgr on each node";
    // Node 2 is reached through its agent from node 1: the agents answer.
    const ProgramRun names = TobjWithoutRoot({"cluster", "exec", "--dir", dir, "1", "--", "notify"});
    EXPECT_EQ(names.code, 0) << names.out << names.err;
    EXPECT_NE(names.out.find("over 2 nodes, 2 reachable"), std::string::npos) << names.out;

    const ProgramRun down = TobjWithoutRoot({"cluster", "down", "--dir", dir});
    EXPECT_EQ(down.code, 0) << down.err;
    EXPECT_EQ(down.out.rfind("torn down: 4 processes ended, 0 namespaces", 0), 0u) << down.out;
    for (const auto &p : processes)
        EXPECT_TRUE(Gone(p)) << p.value;
    EXPECT_FALSE(fs::exists(dir));
}

// --json: the nodes as made, each with the shared disks it has.
TEST(ClusterUp, LoopbackUpPrintsItsNodesAsJson) {
    Folder base;
    ASSERT_FALSE(base.path().empty());
    const std::string dir = base.path() + "/c";
    const ProgramRun up = HostTobj({"cluster", "up", "--loopback", "--nodes", "2", "--dir", dir, "--json"});
    struct Down {
        std::string dir;
        ~Down() { HostTobj({"cluster", "down", "--dir", dir}); }
    } down_at_end{dir};
    ASSERT_EQ(up.code, 0) << up.out << up.err;
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(up.out);
    std::vector<std::string> keys;
    for (const auto &item : doc.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"dir", "cluster_dir", "namespaced", "formation_ms", "nodes"}));
    EXPECT_EQ(doc["namespaced"], false);
    EXPECT_TRUE(doc["formation_ms"].is_null()) << "no Corosync on loopback";
    ASSERT_EQ(doc["nodes"].size(), 2u);
    EXPECT_EQ(doc["nodes"][1]["node"], 2);
    EXPECT_EQ(doc["nodes"][1]["address"], "127.0.1.2");
    EXPECT_TRUE(doc["nodes"][1]["namespace"].is_null());
    ASSERT_EQ(doc["nodes"][1]["disks"].size(), 2u) << "two shared disks";
    EXPECT_EQ(doc["nodes"][1]["disks"][0]["path"], doc["nodes"][1]["disks"][0]["image"])
        << "the image files are the disks on loopback";
}

// Sixteen namespaced nodes with Corosync: made side by side and torn down at
// once, well within a bound that a serial set-up would overrun on a loaded
// host; nothing is left. (64 nodes, measured by hand: about 4 s up and 1-3 s down.)
TEST(ClusterUp, SixteenNodesComeUpAndGoDownInTime) {
    SKIP_UNLESS_NAMESPACES();
    constexpr int kNodes = 16;
    constexpr auto kBound = std::chrono::seconds(40);
    Folder base;
    ASSERT_FALSE(base.path().empty());
    const std::string dir = base.path() + "/c";
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun up = HostTobj({"cluster", "up", "--nodes", std::to_string(kNodes), "--dir", dir});
    struct Down {
        std::string dir;
        ~Down() { HostTobj({"cluster", "down", "--dir", dir}); }
    } down_at_end{dir};
    ASSERT_EQ(up.code, 0) << up.out << up.err;
    EXPECT_NE(up.out.find("Corosync membership of all 16 nodes formed in "), std::string::npos) << up.out;
    testbed::Record record;
    bool absent = true;
    std::string why;
    ASSERT_TRUE(record.Load(dir + "/cluster.record", &absent, &why)) << why;
    std::vector<testbed::Record::Entry> processes, killed;
    std::vector<std::string> namespaces;
    for (const auto &e : record.entries()) {
        if (e.kind == "process")
            processes.push_back(e);
        if (e.kind == "process" && e.kill)
            killed.push_back(e);
        if (e.kind == "netns")
            namespaces.push_back(e.value);
    }
    EXPECT_EQ(processes.size(), 3u * kNodes);
    EXPECT_EQ(killed.size(), size_t(kNodes)) << "each Corosync, and nothing else, ended at once";
    for (const auto &e : killed)
        EXPECT_EQ(e.value.rfind("corosync of node", 0), 0u) << e.value;
    EXPECT_EQ(namespaces.size(), size_t(kNodes));

    const ProgramRun down = HostTobj({"cluster", "down", "--dir", dir});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(down.code, 0) << down.err;
    EXPECT_EQ(down.out.rfind("torn down: 48 processes ended, 16 namespaces and 17 links removed", 0), 0u)
        << down.out;
    EXPECT_LT(took, kBound) << "up and down of " << kNodes << " nodes";
    for (const auto &p : processes)
        EXPECT_TRUE(Gone(p)) << p.value;
    for (const std::string &n : namespaces)
        EXPECT_FALSE(testbed::net::NamespaceExists(n)) << n;
    EXPECT_TRUE(testbed::net::LinksWith(namespaces.front().substr(0, namespaces.front().rfind('n'))).empty());
    // Each Corosync was killed with its link manager's quorum connection open:
    // the rings of that connection are removed with it.
    for (const auto &e : killed)
        for (const std::filesystem::directory_entry &shm : std::filesystem::directory_iterator("/dev/shm"))
            EXPECT_NE(shm.path().filename().string().rfind("qb-" + std::to_string(e.pid) + "-", 0), 0u)
                << shm.path() << " outlived its Corosync";
}

// A record made before processes carried how they end still loads, each of
// its processes ended by SIGTERM; one marked "kill" is ended at once, also when
// it ignores SIGTERM.
TEST(ClusterRecord, ProcessesEndAsRecordedAlsoFromTheFormerFormat) {
    kit::TempDir base("tobjrec");
    ASSERT_FALSE(base.path().empty());
    // A child of this test, ended by its pid when the test is done with it
    // unless the removal has ended (and reaped) it.
    struct Sleeper {
        pid_t pid = -1;
        explicit Sleeper(bool deaf) {
            pid = fork();
            if (pid == 0) {
                if (deaf)
                    signal(SIGTERM, SIG_IGN); // kept across exec
                execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
                _exit(127);
            }
        }
        // Whether it is still a child of this test that has not been reaped.
        bool Unreaped() const {
            int status = 0;
            return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
        }
        ~Sleeper() {
            if (Unreaped()) {
                kill(pid, SIGKILL);
                int status = 0;
                waitpid(pid, &status, 0);
            }
        }
    };
    const Sleeper old(false), deaf(true);
    ASSERT_GT(old.pid, 0);
    ASSERT_GT(deaf.pid, 0);
    const testbed::Record::Entry old_entry{"process", "", old.pid, testbed::ProcessStart(old.pid)};
    const std::string v1 = base.path() + "/v1.record";
    std::ofstream(v1) << "tobj-cluster-record 1\nprocess " << old.pid << " " << old_entry.start
                      << " a former sleeper\n";
    testbed::Record former;
    bool absent = true;
    std::string why;
    ASSERT_TRUE(former.Load(v1, &absent, &why)) << why;
    ASSERT_EQ(former.entries().size(), 1u);
    EXPECT_FALSE(former.entries()[0].kill);
    EXPECT_EQ(former.entries()[0].value, "a former sleeper");
    former.Remove(false);
    EXPECT_TRUE(Gone(old_entry));
    EXPECT_FALSE(old.Unreaped()) << "ended and reaped by the removal";

    testbed::Record current;
    ASSERT_TRUE(current.Create(base.path() + "/v2.record", &why)) << why;
    current.Process(deaf.pid, "a deaf sleeper", true);
    testbed::Record reread;
    ASSERT_TRUE(reread.Load(base.path() + "/v2.record", &absent, &why)) << why;
    ASSERT_EQ(reread.entries().size(), 1u);
    EXPECT_TRUE(reread.entries()[0].kill);
    EXPECT_EQ(reread.entries()[0].value, "a deaf sleeper");
    const auto before = std::chrono::steady_clock::now();
    reread.Remove(false);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5))
        << "SIGKILL at once, not SIGTERM and a wait of 10 s";
    EXPECT_FALSE(deaf.Unreaped()) << "ended and reaped by the removal";
}

} // namespace

#undef SKIP_UNLESS_NAMESPACES
