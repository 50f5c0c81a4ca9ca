// tobj watch: a line for each link name the library brought up to date and for
// each change of the disks, flushed as it happens. End to end: two nodes share
// one disk; node A renames a partition and later wipes the disk, node B's watch
// reports both and B's links follow.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diskimage/image.h"
#include "kit/dos_table.h"
#include "kit/node.h"
#include "testbed/process.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using namespace std::chrono_literals;

// The platform reads TOBJ_MACHINE at every call: while this lives, the test's
// own calls go to the node at `root`.
class OnNode {
public:
    explicit OnNode(const std::string &root) : saved_(std::getenv("TOBJ_MACHINE")) {
        setenv("TOBJ_MACHINE", root.c_str(), 1);
    }
    ~OnNode() { setenv("TOBJ_MACHINE", saved_.c_str(), 1); }
    OnNode(const OnNode &) = delete;
    OnNode &operator=(const OnNode &) = delete;

private:
    std::string saved_;
};

std::vector<std::string> Targets(const std::string &name) { return kit::DosTargets(name); }

// Every name of the node's DOS device table that points at a partition of disk
// `disk` (Partition0, the whole disk, left aside).
std::vector<std::string> NamesOfPartitionsOf(int disk) {
    const std::string prefix = "\\Device\\Harddisk" + std::to_string(disk) + "\\Partition";
    std::vector<std::string> found;
    for (const std::string &n : kit::DosNames())
        for (const std::string &t : Targets(n))
            if (t.rfind(prefix, 0) == 0 && t != prefix + "0")
                found.push_back(n + " -> " + t);
    return found;
}

std::vector<std::string> Watch(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {TOBJ_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

class WatchToolTest : public ToolTest {
protected:
    diskimage::Image Shared() {
        diskimage::Image image(512, 0);
        image.Standard({{.stamp = "db-data"}, {}});
        image.SetDiskSignature(0x5EA7ED01u);
        return image;
    }
};

TEST_F(WatchToolTest, UnchangedDisksGiveOnlyTheFirstLine) {
    AddWithTool(Shared(), "disk.img");
    const ToolRun run = Tobj({"watch", "--interval", "0.05", "--count", "3"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "watching: 1 disks, 2 eligible partitions\n");
}

TEST_F(WatchToolTest, DiskAddedToAnEmptyNodeIsAChangeAndANewView) {
    testbed::BackgroundProgram watch(Watch({"watch", "--interval", "0.05", "--count", "1200"}));
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(watch.WaitForLine("watching: 0 disks, 0 eligible partitions", 30s)) << watch.Output();
    AddWithTool(Shared(), "disk.img");
    EXPECT_TRUE(watch.WaitForLine(
        "changed: the disks no longer match the view; new view: 1 disks, 2 eligible partitions", 30s))
        << watch.Output();
}

TEST_F(WatchToolTest, BadIntervalOrCountIsAUsageError) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"watch", "--interval", "0"},
          std::vector<std::string>{"watch", "--interval", "soon"},
          std::vector<std::string>{"watch", "--count", "-1"}}) {
        const ToolRun run = Tobj(args);
        EXPECT_EQ(run.code, 2) << args[1] << " " << args[2];
        EXPECT_NE(run.err.find(args[1]), std::string::npos) << run.err;
    }
}

// Node A (the test's node) and node B share disk.img, as disk 0 on A and disk
// 3 on B. B's links are made from the stamps (tobj regen), then B watches.
TEST_F(WatchToolTest, RenameAndWipeOnOneNodeReachTheOtherNodesWatchAndLinks) {
    AddWithTool(Shared(), "disk.img");
    const std::string b = root() + "/node-b";
    ASSERT_EQ(Tobj({"--machine", b, "machine", "init"}).code, 0);
    const ToolRun added =
        Tobj({"--machine", b, "machine", "add-disk", "--number", "3", ImagePath("disk.img")});
    ASSERT_EQ(added.code, 0) << added.err;
    const ToolRun regen = Tobj({"--machine", b, "regen"});
    ASSERT_EQ(regen.code, 0) << regen.err;
    const std::string p1 = "\\Device\\Harddisk3\\Partition1";
    {
        OnNode on(b);
        ASSERT_EQ(Targets("db-data"), std::vector<std::string>{p1});
    }

    testbed::BackgroundProgram watch(
        Watch({"--machine", b, "watch", "--interval", "0.1", "--count", "600"}));
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(watch.WaitForLine("watching: 1 disks, 2 eligible partitions", 30s)) << watch.Output();

    const ToolRun name = Tobj({"name", "PhysicalDrive0", "0", "orders"});
    ASSERT_EQ(name.code, 0) << name.out << name.err;
    ASSERT_TRUE(watch.WaitForLine(
        "renamed PhysicalDrive3 \\Device\\Harddisk3\\Partition1: \"db-data\" -> \"orders\"", 30s))
        << watch.Output();
    {
        OnNode on(b);
        EXPECT_EQ(Targets("orders"), std::vector<std::string>{p1}) << "B's link follows";
        EXPECT_EQ(Targets("db-data"), std::vector<std::string>{});
    }

    const ToolRun wipe = Tobj({"wipe", "PhysicalDrive0", "--yes"});
    ASSERT_EQ(wipe.code, 0) << wipe.err;
    ASSERT_TRUE(watch.WaitForLine(
        "changed: the disks no longer match the view; new view: 0 disks, 0 eligible partitions", 30s))
        << watch.Output();
    {
        OnNode on(b);
        EXPECT_EQ(NamesOfPartitionsOf(3), std::vector<std::string>{}) << "B's links to the disk are gone";
    }

    const testbed::ProgramRun ended = watch.Finish(0s);
    EXPECT_EQ(ended.out, "watching: 1 disks, 2 eligible partitions\n"
                         "renamed PhysicalDrive3 \\Device\\Harddisk3\\Partition1: \"db-data\" -> "
                         "\"orders\"\n"
                         "changed: the disks no longer match the view; new view: 0 disks, 0 "
                         "eligible partitions\n")
        << "one line per event, nothing else";
}

} // namespace
} // namespace tooltest
