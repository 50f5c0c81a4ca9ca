// tobj machine ...: making the node, its disk table and partition numbers.
#include <gtest/gtest.h>

#include <filesystem>

#include "tobjplat/node/machine.h"
#include "tool_test.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// Drives the machine subcommands of tobj as a user would and checks exit code, output and error
// text of the runs. The results are then read back by another road: the file system for init, the
// library's MachineListDisks for add-disk, machine disks for remove-disk, and scan --json for
// set-partition-number. That way a command that prints the right line but stores the wrong row
// still fails. Runs within one test share a node, so the order of the commands in a test matters.
TEST_F(ToolTest, InitMakesTheNodeLinksTobjAndNamesItsLog) {
    const std::string node = root() + "/other-node";
    const ToolRun run = Tobj({"--machine", node, "machine", "init"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "machine root: " + node + "\nlog of tobj: " + node + "/bin/tobj.log\n");
    EXPECT_TRUE(fs::exists(node + "/machine.db"));
    ASSERT_TRUE(fs::is_symlink(node + "/bin/tobj.exe"));
    // Both sides are made canonical because TOBJ_PATH may itself lead through a link; comparing
    // the raw link text would then fail for the right program.
    EXPECT_EQ(fs::canonical(node + "/bin/tobj.exe"), fs::canonical(TOBJ_PATH));

    const ToolRun again = Tobj({"--machine", node, "machine", "init"});
    EXPECT_EQ(again.code, 0) << "a node may be initialised again: " << again.err;
}

// Run from elsewhere than its link in bin/, tobj names the log that the
// library forms from its path: a "." counts only in the program's file name.
TEST_F(ToolTest, TheLogPathIsCutOnlyAtADotOfTheProgramsFileName) {
    // In the first row the dot is in the folder and the file name has none, so ".log" is appended
    // to the whole path. In the second the last dot of the file name is the cut: "tobj.v2.bin"
    // loses ".bin" and becomes "tobj.v2.log".
    const struct {
        const char *program;
        const char *log;
    } cases[] = {{"my.tools/tobj", "my.tools/tobj.log"},
                 {"my.tools/tobj.v2.bin", "my.tools/tobj.v2.log"}};
    fs::create_directory(root() + "/my.tools");
    for (const auto &c : cases) {
        const std::string program = root() + "/" + c.program;
        // A copy and not a symbolic link, so that resolving the program's path can't lead back to
        // the built file and its folder.
        fs::copy_file(TOBJ_PATH, program);
        const ToolRun run = RunLimited({program, "list"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, "no disk holds an eligible raw logical partition (the log says why: " +
                               root() + "/" + c.log + ")\n");
    }
}

TEST_F(ToolTest, AddDiskNumbersDisksAndRefusesBadOnes) {
    kit::Image image(512, 0);
    image.Standard({{}});
    for (const char *name : {"a.img", "b.img", "c.img", "d.img"})
        image.Save(ImagePath(name));
    // The same files under other paths: a symbolic link and a hard link.
    fs::create_symlink(ImagePath("b.img"), ImagePath("b-link.img"));
    fs::create_hard_link(ImagePath("c.img"), ImagePath("c-hard.img"));
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    // The rows run in this order on one node and build on each other. With 0 and 5 taken, c.img
    // gets 1, the lowest free number, and not 6. d.img is refused twice and still accepted in the
    // last row, which shows that a refused disk leaves no row behind.
    const Case cases[] = {
        {{ImagePath("a.img")}, 0, "PhysicalDrive0\n", ""},
        {{"--number", "5", ImagePath("b.img")}, 0, "PhysicalDrive5\n", ""},
        {{ImagePath("c.img")}, 0, "PhysicalDrive1\n", ""},
        {{"--number", "5", ImagePath("d.img")}, 1, "", "disk number 5 is taken"},
        {{ImagePath("missing.img")}, 1, "", "no such file: " + ImagePath("missing.img")},
        {{"--sector-size", "1000", ImagePath("d.img")}, 1, "", "bad sector size 1000"},
        {{ImagePath("a.img")}, 1, "", ImagePath("a.img") + " is already PhysicalDrive0 of this node"},
        {{"--number", "8", ImagePath("b-link.img")}, 1, "",
         ImagePath("b-link.img") + " is already PhysicalDrive5 of this node (" + ImagePath("b.img") + ")"},
        {{ImagePath("c-hard.img")}, 1, "", " is already PhysicalDrive1 of this node"},
        {{"--sector-size", "4096", "--number", "9", ImagePath("d.img")}, 0, "PhysicalDrive9\n", ""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"machine", "add-disk"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = Tobj(args);
        SCOPED_TRACE(args.back() + " " + std::to_string(c.args.size()));
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out, c.out);
        // For the accepted rows c.err is empty, and find("") gives 0, so this check passes there
        // whatever stderr holds.
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    std::vector<tobjplat::DiskConfig> disks;
    ASSERT_EQ(tobjplat::MachineListDisks(&disks), ERROR_SUCCESS);
    // Four rows were accepted: 0, 5, 1 and 9. Disk 9 comes last whether the list goes by number or
    // by the order of adding, so index 3 holds in either case.
    ASSERT_EQ(disks.size(), 4u);
    EXPECT_EQ(disks[3].number, 9);
    EXPECT_EQ(disks[3].sector_size, 4096u);
}

TEST_F(ToolTest, DisksShowsTheTableAndRemoveDiskTakesOneOut) {
    kit::Image image(512, 0);
    image.Standard({{}});
    AddWithTool(image, "a.img", 3);
    AddWithTool(image, "b.img", 7);

    const ToolRun disks = Tobj({"machine", "disks"});
    ASSERT_EQ(disks.code, 0) << disks.err;
    // rfind with position 0 can match at the start alone, so this asks that the output begin with
    // the heading.
    EXPECT_EQ(disks.out.rfind("DISK  SECTOR_SIZE  TRACKS/CYL  SECTORS/TRACK  PATH\n", 0), 0u) << disks.out;
    EXPECT_NE(disks.out.find("3     512          255         63             " + ImagePath("a.img") + "\n"),
              std::string::npos)
        << disks.out;
    EXPECT_NE(disks.out.find("7     512"), std::string::npos) << disks.out;

    const ToolRun removed = Tobj({"machine", "remove-disk", "PhysicalDrive3"});
    EXPECT_EQ(removed.code, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed PhysicalDrive3\n");
    // The same disk by its bare number: both spellings reach the same row, which the first removal
    // has taken out.
    const ToolRun gone = Tobj({"machine", "remove-disk", "3"});
    EXPECT_EQ(gone.code, 1);
    EXPECT_NE(gone.err.find("no disk 3"), std::string::npos) << gone.err;

    const ToolRun left = Tobj({"machine", "disks"});
    EXPECT_EQ(left.out.find(ImagePath("a.img")), std::string::npos) << left.out;
    EXPECT_NE(left.out.find(ImagePath("b.img")), std::string::npos) << left.out;
    ASSERT_EQ(Tobj({"machine", "remove-disk", "7"}).code, 0);
    EXPECT_EQ(Tobj({"machine", "disks"}).out, "no disks\n");
}

TEST_F(ToolTest, SetPartitionNumberChangesTheNumberTheScanSees) {
    kit::Image image(512, 0);
    image.Standard({{}, {}}); // layout of 12 entries: the MBR's and two EBRs'
    const std::string disk = AddWithTool(image, "a.img", 2);

    // Entries count from 0, so 12 is the first one past a layout of 12; 11 would still be inside.
    const ToolRun beyond = Tobj({"machine", "set-partition-number", disk, "12", "3"});
    EXPECT_EQ(beyond.code, 1);
    EXPECT_NE(beyond.err.find("entry 12 is beyond the layout of PhysicalDrive2 (12 entries)"),
              std::string::npos)
        << beyond.err;
    const ToolRun missing = Tobj({"machine", "set-partition-number", "PhysicalDrive4", "4", "3"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("cannot read the layout of PhysicalDrive4"), std::string::npos)
        << missing.err;

    // Each table has four entries: 0 to 3 are the MBR's, 4 to 7 the first EBR's and 8 to 11 the
    // second's. Entry 8 is therefore the second logical drive, which scan shows as slot 1.
    const ToolRun set = Tobj({"machine", "set-partition-number", disk, "8", "7"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out, "PhysicalDrive2 entry 8: partition number 7\n");
    const nlohmann::ordered_json scan = ParseJson(Tobj({"scan", "--json", disk}));
    EXPECT_EQ(scan["slots"][0]["partition_number"], 1);
    EXPECT_EQ(scan["slots"][1]["partition_number"], 7);
    // The device path follows the partition number and not the slot: slot 1 is now Partition7.
    EXPECT_EQ(scan["slots"][1]["device_path"], "\\Device\\Harddisk2\\Partition7");
}

} // namespace
} // namespace tooltest
