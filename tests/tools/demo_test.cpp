// tobj demo end to end, as a user runs it: on loopback nodes (any machine) and
// on namespaced nodes with Corosync (root; skipped with the reason otherwise).
// Its tables are read back as a user reads them, and whatever it made must be
// gone when it exits: its folder, every process that ran for its nodes, its
// namespaces. A refused demo says so in one line and makes nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/cluster_net.h"
#include "kit/cluster.h"
#include "kit/loop_device.h"
#include "kit/temp_file.h"
#include "tool_test.h"

namespace {

namespace fs = std::filesystem;
using kit::ProgramRun;
using tooltest::HostTobj;


std::vector<std::string> LinesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One name table of the demo's output: name -> the device path on each node,
// "-" where the node has no such link.
using NameTable = std::map<std::string, std::vector<std::string>>;

// The cells of a table row: two blanks or more apart (a cell holds single ones).
std::vector<std::string> Cells(const std::string &row) {
    std::vector<std::string> cells;
    std::string rest = row;
    for (size_t gap; (gap = rest.find("  ")) != std::string::npos;) {
        cells.push_back(rest.substr(0, gap));
        rest = rest.substr(rest.find_first_not_of(' ', gap));
    }
    cells.push_back(rest);
    return cells;
}

bool Digits(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A cell of a name table: "-", or a device path with " (was X:)" maybe behind
// it; gives the path ("-" for none), "" for a cell of another shape.
std::string PathOfCell(const std::string &cell) {
    if (cell == "-")
        return cell;
    const std::string path = cell.substr(0, cell.find(' '));
    const std::string rest = cell.substr(path.size());
    const bool letter = rest.size() == 9 && rest.rfind(" (was ", 0) == 0 && rest[6] >= 'A' &&
                        rest[6] <= 'Z' && rest.substr(7) == ":)";
    const std::string disk = "\\Device\\Harddisk";
    const size_t partition = path.find("\\Partition");
    if ((!rest.empty() && !letter) || path.rfind(disk, 0) != 0 || partition == std::string::npos ||
        !Digits(path.substr(disk.size(), partition - disk.size())) ||
        !Digits(path.substr(partition + std::string("\\Partition").size())))
        return "";
    return path;
}

// The name tables in the order printed: each starts at a "NAME node1 ..." line
// and runs to the first empty line.
std::vector<NameTable> NameTables(const std::string &out, size_t nodes) {
    std::vector<NameTable> tables;
    const std::vector<std::string> lines = LinesOf(out);
    for (size_t l = 0; l < lines.size(); ++l) {
        if (lines[l].rfind("NAME ", 0) != 0)
            continue;
        NameTable table;
        for (++l; l < lines.size() && !lines[l].empty(); ++l) {
            const std::vector<std::string> cells = Cells(lines[l]);
            EXPECT_EQ(cells.size(), nodes + 1) << lines[l];
            std::vector<std::string> paths;
            for (size_t c = 1; c < cells.size(); ++c) {
                paths.push_back(PathOfCell(cells[c]));
                EXPECT_NE(paths.back(), "") << "cell '" << cells[c] << "' of " << lines[l];
            }
            table[cells[0]] = paths;
        }
        tables.push_back(table);
    }
    return tables;
}

// Whether `cell` is `count` drive letters one blank apart.
bool Letters(const std::string &cell, size_t count) {
    std::istringstream words(cell);
    size_t seen = 0;
    for (std::string w; words >> w; ++seen)
        if (w.size() != 2 || w[0] < 'C' || w[0] > 'Z' || w[1] != ':')
            return false;
    return seen == count;
}

int DiskOf(const std::string &path) { return std::stoi(path.substr(std::string("\\Device\\Harddisk").size())); }

// The checks of a whole run on `nodes` nodes: three tables, the names reached
// on every node by that node's own disk numbers, node2 behind while its link
// manager was down and caught up at the end, the line read back on the last node.
void ExpectDemoShown(const ProgramRun &run, size_t nodes) {
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    // Piped: no progress lines.
    EXPECT_EQ(run.out.find("demo: "), std::string::npos) << run.out;
    const std::vector<NameTable> tables = NameTables(run.out, nodes);
    ASSERT_EQ(tables.size(), 3u) << run.out;
    const std::set<std::string> first = {"archive", "db-data", "db-logs"};
    const std::set<std::string> all = {"archive", "db-data", "db-logs", "scratch"};
    std::set<std::string> names;
    for (const auto &[name, paths] : tables[0])
        names.insert(name);
    EXPECT_EQ(names, first);
    names.clear();
    for (const auto &[name, paths] : tables[2]) {
        names.insert(name);
        std::set<int> disks;
        for (const std::string &path : paths) {
            ASSERT_NE(path, "-") << name << " is missing on a node at the end";
            disks.insert(DiskOf(path));
        }
        EXPECT_EQ(disks.size(), nodes) << name << "'s disk has one number on two nodes";
        // The partition is the same on every node, only the disk numbers differ.
        for (const std::string &path : paths)
            EXPECT_EQ(path.substr(path.find("\\Partition")), paths[0].substr(paths[0].find("\\Partition")));
        // Nothing named earlier moved while node2 was behind.
        if (tables[0].count(name) != 0) {
            EXPECT_EQ(tables[0].at(name), paths) << name;
        }
    }
    EXPECT_EQ(names, all);
    const std::vector<std::string> behind = tables[1].at("scratch");
    ASSERT_EQ(behind.size(), nodes);
    for (size_t i = 0; i < nodes; ++i)
        EXPECT_EQ(behind[i] == "-", i == 1) << "node" << i + 1 << " while node2's link manager was down";

    const std::string last = "node" + std::to_string(nodes);
    EXPECT_NE(run.out.find(last + ": tobj read db-data --offset 4096 --length 33 -> written on node1 through db-data\n"),
              std::string::npos)
        << run.out;
    // Per node, the letters of its boot: the eight raw drives' are gone, the
    // two formatted drives keep theirs.
    const std::vector<std::string> lines = LinesOf(run.out);
    const auto header = std::find(lines.begin(), lines.end(), "NODE   DRIVE LETTERS GONE       KEPT");
    ASSERT_NE(header, lines.end()) << run.out;
    for (size_t i = 1; i <= nodes; ++i) {
        const std::string &row = *(header + static_cast<long>(i));
        const std::vector<std::string> cells = Cells(row);
        ASSERT_EQ(cells.size(), 3u) << row;
        EXPECT_EQ(cells[0], "node" + std::to_string(i));
        EXPECT_TRUE(Letters(cells[1], 8)) << row;
        EXPECT_TRUE(Letters(cells[2], 2)) << row;
    }
    EXPECT_NE(run.out.find("all torn down"), std::string::npos) << run.out;
}

// The pids of running processes whose command line names `text`.
std::vector<std::string> ProcessesNaming(const std::string &text) {
    std::vector<std::string> found;
    for (const fs::directory_entry &e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline;
        // A process that ends while it is read fails the read (ESRCH), which the
        // stream buffer throws: it names nothing any more.
        try {
            std::ifstream in(e.path() / "cmdline", std::ios::binary);
            cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure &) {
            continue;
        }
        if (cmdline.find(text) != std::string::npos)
            found.push_back(pid + ": " + cmdline);
    }
    return found;
}

void ExpectNothingLeft(const std::string &dir) {
    EXPECT_FALSE(fs::exists(dir)) << dir << " is left";
    for (const std::string &p : ProcessesNaming(dir))
        ADD_FAILURE() << "process left: " << p;
}

TEST(Demo, OnLoopbackNodesEveryNameReachesItsPartitionEverywhereAndNothingIsLeft) {
    kit::TempDir base("tobjdemo");
    ASSERT_FALSE(base.path().empty());
    const std::string dir = base.path() + "/demo";
    const ProgramRun run = HostTobj({"demo", "--loopback", "--dir", dir});
    EXPECT_NE(run.out.find("3 nodes on loopback addresses (127.0.1.1 to 127.0.1.3) with the static node list"),
              std::string::npos)
        << run.out;
    ExpectDemoShown(run, 3);
    ExpectNothingLeft(dir);
}

// Without root the demo picks loopback nodes by itself and says why; --keep
// leaves the cluster to `cluster exec` and `cluster down`, as it says, which
// its user runs without root too. As root, the runs give root up.
TEST(Demo, WithoutRootAKeptClusterIsUsedAndRemovedByTheCommandsItNames) {
    kit::TempDir base("tobjdemo");
    ASSERT_FALSE(base.path().empty());
    fs::permissions(base.path(), fs::perms::all);
    const std::string dir = base.path() + "/kept";
    std::vector<std::string> user;
    if (geteuid() == 0)
        user = {kit::FindProgram("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (geteuid() == 0 && user[0].empty())
        GTEST_SKIP() << "setpriv is not installed: no way to give root up";
    const auto as_user = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = user;
        argv.push_back(TOBJ_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        return kit::RunProgram(argv, "", {"TOBJ_MACHINE"}, std::chrono::seconds(120));
    };
    const ProgramRun run = as_user({"demo", "--nodes", "2", "--keep", "--dir", dir});
    struct Down {
        std::string dir;
        ~Down() { HostTobj({"cluster", "down", "--dir", dir}); }
    } down_at_end{dir};
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("2 nodes on loopback addresses (127.0.1.1 to 127.0.1.2) with the static node list, "
                            "tobjnode and tobjmgr (not namespaced: namespaced clusters need root",
                            0),
              0u)
        << run.out;
    EXPECT_EQ(run.out.find("all torn down"), std::string::npos);
    const std::string exec = "tobj cluster exec --dir " + dir + " 1 -- links";
    const std::string down = "tobj cluster down --dir " + dir;
    EXPECT_NE(run.out.find(exec), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(down), std::string::npos) << run.out;

    const ProgramRun line =
        as_user({"cluster", "exec", "--dir", dir, "2", "--", "read", "db-data", "--offset", "4096", "--length", "33"});
    EXPECT_EQ(line.code, 0) << line.err;
    EXPECT_EQ(line.out, "written on node1 through db-data\n");
    EXPECT_FALSE(ProcessesNaming(dir).empty()) << "the kept nodes run no process";

    const ProgramRun removed = as_user({"cluster", "down", "--dir", dir});
    EXPECT_EQ(removed.code, 0) << removed.out << removed.err;
    ExpectNothingLeft(dir);
}

TEST(Demo, OnNamespacedNodesWithCorosyncTheSameHoldsAndNothingIsLeft) {
    if (const std::string why = kit::Cluster::NamespacesUnavailable(true); !why.empty())
        GTEST_SKIP() << why;
    kit::TempDir base("tobjdemo");
    ASSERT_FALSE(base.path().empty());
    const std::string dir = base.path() + "/demo";
    // Started by its pid, which names its namespaces ("td<pid>n<i>"): other
    // demos may run on this host meanwhile.
    kit::BackgroundProgram demo({TOBJ_PATH, "demo", "--dir", dir});
    ASSERT_TRUE(demo.started());
    const ProgramRun run = demo.Finish(std::chrono::seconds(120));
    EXPECT_NE(run.out.find("3 nodes, each in a network namespace of its own (198.18.0.1 to 198.18.0.3) "
                           "with Corosync, tobjnode and tobjmgr"),
              std::string::npos)
        << run.out;
    ExpectDemoShown(run, 3);
    ExpectNothingLeft(dir);
    for (const std::string &n : testbed::net::NamespacesWith("td" + std::to_string(demo.pid()) + "n"))
        ADD_FAILURE() << "namespace " << n << " is left";
    if (!kit::CanAttachLoopDevices())
        return;
    // Each node had each shared disk through a loop device of its own, and
    // none of them is left attached.
    std::set<std::string> devices;
    for (const std::string &line : LinesOf(run.out)) {
        if (line.rfind("  " + dir + "/", 0) != 0)
            continue; // not a line of a shared disk
        for (size_t at = line.find("(/dev/loop"); at != std::string::npos; at = line.find("(/dev/loop", at + 1))
            devices.insert(line.substr(at + 1, line.find(')', at) - at - 1));
    }
    EXPECT_EQ(devices.size(), 6u) << run.out;
    for (const std::string &device : devices)
        EXPECT_EQ(kit::LoopBackingFile(device).find(dir), std::string::npos) << device << " is still attached";
}

// An interrupt in the middle: the step under way ends, then everything is
// torn down, with one line and exit 1.
TEST(Demo, AnInterruptedDemoTearsDownWhatItMade) {
    kit::TempDir base("tobjdemo");
    ASSERT_FALSE(base.path().empty());
    const std::string dir = base.path() + "/cut";
    kit::BackgroundProgram demo({TOBJ_PATH, "demo", "--loopback", "--dir", dir});
    ASSERT_TRUE(demo.started());
    // Printed once the disks are made, before any node starts.
    ASSERT_TRUE(demo.WaitForLine("shared disks", std::chrono::seconds(60))) << demo.Output();
    ASSERT_EQ(kill(demo.pid(), SIGINT), 0);
    const ProgramRun run = demo.Finish(std::chrono::seconds(60));
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "tobj: demo: interrupted; everything it made is torn down\n");
    EXPECT_EQ(run.out.find("all torn down"), std::string::npos);
    ExpectNothingLeft(dir);
}

// A demo that can't go on says why in one line, exits 1 and leaves nothing.
TEST(Demo, ARefusedDemoSaysWhyInOneLineAndMakesNothing) {
    kit::TempDir base("tobjdemo");
    ASSERT_FALSE(base.path().empty());
    const std::string full = base.path() + "/full";
    fs::create_directory(full);
    std::ofstream(full + "/mine") << "keep me";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // A node count out of range is a usage error (exit 2), as for cluster up:
    // the usage tests have it.
    const std::vector<Case> cases = {
        {{"--dir", full}, full + " is not an empty folder"},
        {{"--dir", "/dev/null/demo"}, "cannot make /dev/null/demo"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"demo", "--loopback"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = HostTobj(args);
        SCOPED_TRACE(c.says);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> lines = LinesOf(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("tobj: demo: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    }
    std::vector<std::string> left;
    for (const fs::directory_entry &e : fs::directory_iterator(full))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"mine"});
    for (const std::string &p : ProcessesNaming(base.path()))
        ADD_FAILURE() << "process left: " << p;
}

} // namespace
