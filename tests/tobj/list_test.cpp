// tobj list: every disk of the node that qualifies, in order, the reason for
// each disk left out, and never a write to a disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "diskimage/image.h"
#include "kit/outside_tools.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;

// Three logical drives of type 6 in an extended partition, as sfdisk lays them out.
const char kGoodScript[] = "label: dos\nlabel-id: 0x5eed0001\n"
                           "start=2048, size=40960, type=5\n"
                           "start=4096, size=8192, type=6\n"
                           "start=14336, size=8192, type=6\n"
                           "start=24576, size=8192, type=6\n";

// The scan of one disk, through the tool.
Json ScanOf(const std::string &disk) {
    // The function returns a value, so it can't use an ASSERT; a failed scan is only recorded, and
    // its output is still handed to ParseJson.
    const ToolRun run = Tobj({"scan", "--json", disk});
    EXPECT_EQ(run.code, 0) << run.err;
    return ParseJson(run);
}

// Builds six disks, numbered 0 to 5 in the order they are added, and compares the listing in three
// places: the JSON, the tool's log and the plain text. Every expected number and order below
// depends on that order of adding.
TEST_F(ToolTest, ListShowsTheGoodDisksInOrderAndTheLogSaysWhyTheOthersAreLeftOut) {
    // 0: sfdisk, good. 1: extended of type 15. 2: kit image, good, stamped.
    // 3: sfdisk, a FAT primary beside the extended one. 4: sfdisk, every logical
    // drive (type 6) formatted by mkntfs. 5: sfdisk, good, its middle drive NTFS.
    AddFileWithTool(SfdiskImage("good.img", kGoodScript));
    diskimage::Image xint(512, 0);
    // 0x0F is the 15 that the expected reason quotes.
    xint.Standard({{}}, 2048, 2048, 0x0F);
    AddWithTool(xint, "xint.img");
    diskimage::Image stamped(512, 0);
    stamped.Standard({{.stamp = "db-data"}, {.stamp = "db-log"}});
    // The disk is added only once its stamps and signature are set, so the node first meets it
    // complete.
    stamped.SetDiskSignature(0xABCD0002);
    AddWithTool(stamped, "stamped.img");
    // The extended partition covers sectors 2048 to 22527. The drive at 4096 lies inside it and
    // becomes a logical one, while the partition at 24576 lies outside and takes an MBR entry of
    // its own, the entry 1 of the expected reason.
    AddFileWithTool(SfdiskImage("fat-primary.img", "label: dos\n"
                                                   "start=2048, size=20480, type=5\n"
                                                   "start=4096, size=8192, type=6\n"
                                                   "start=24576, size=8192, type=6\n"));
    const std::string all_ntfs = SfdiskImage("all-ntfs.img", "label: dos\n"
                                                             "start=2048, size=20480, type=5\n"
                                                             "start=4096, size=8192, type=6\n"
                                                             "start=14336, size=8192, type=6\n");
    // RunMkntfs takes bytes and the script counts sectors, hence the factor 512. Start and size
    // must repeat the script's figures exactly, or the file system would not lie where the scan
    // looks for it.
    ASSERT_TRUE(kit::RunMkntfs(all_ntfs, 4096ull * 512, 8192ull * 512));
    ASSERT_TRUE(kit::RunMkntfs(all_ntfs, 14336ull * 512, 8192ull * 512));
    AddFileWithTool(all_ntfs);
    const std::string mixed = SfdiskImage("mixed.img", kGoodScript);
    // Sector 14336 is the second of the three logical drives in kGoodScript, so it is slot 1 that
    // becomes ineligible while slots 0 and 2 keep the disk in the list.
    ASSERT_TRUE(kit::RunMkntfs(mixed, 14336ull * 512, 8192ull * 512));
    AddFileWithTool(mixed);

    const std::vector<std::string> good = {"PhysicalDrive0", "PhysicalDrive2", "PhysicalDrive5"};
    const std::string xint_type = "the layout breaks a rule of the scan: the first MBR entry must "
                                  "be an extended partition of type 5; it is of type 15";
    const std::string fat = "the layout breaks a rule of the scan: MBR entry 1 holds a partition of "
                            "type 6 that the system mounts; nothing mounted may stand beside the "
                            "extended partition";
    const std::string none = "no logical drive is eligible (each holds a file system, is of a type "
                             "not accepted, or lacks a stamp sector)";
    // The entries of "disks" are taken from scan itself, so the comparison demands that list
    // report a disk exactly as scan --json does. Since ordered_json compares objects in sequence,
    // the order of the keys counts too.
    Json expected = {{"disks", Json::array()},
                     {"left_out",
                      {Json{{"disk", "PhysicalDrive1"}, {"disk_number", 1}, {"reason", xint_type}},
                       Json{{"disk", "PhysicalDrive3"}, {"disk_number", 3}, {"reason", fat}},
                       Json{{"disk", "PhysicalDrive4"}, {"disk_number", 4}, {"reason", none}}}}};
    for (const std::string &disk : good)
        expected["disks"].push_back(ScanOf(disk));

    // Taken after the scans above and right before the listing, so that no line logged earlier can
    // satisfy the searches below.
    const auto log_before = ToolLog().Entries().size();
    const ToolRun run = Tobj({"list", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Json list = ParseJson(run);
    EXPECT_EQ(list, expected);
    // This has to stop the test on a wrong size: list is const, and a const operator[] past the
    // end of an array is undefined.
    ASSERT_EQ(list["disks"].size(), 3u);
    EXPECT_EQ(list["disks"][0]["signature"], 0x5eed0001);
    EXPECT_EQ(list["disks"][0]["slots"].size(), 3u);
    // Starting offsets are in bytes: the third drive begins at sector 24576, which is 12582912.
    EXPECT_EQ(list["disks"][0]["slots"][2]["starting_offset"], 24576 * 512);
    EXPECT_EQ(list["disks"][1]["slots"][0]["link_name"], "db-data");
    EXPECT_EQ(list["disks"][1]["slots"][1]["link_name"], "db-log");
    // An ineligible drive keeps its place among the slots, so slot numbers don't shift when a
    // drive is formatted.
    EXPECT_EQ(list["disks"][2]["slots"][1]["eligible"], false) << "the NTFS drive of the mixed disk";

    // The reasons stand in the log in the order of the disks they concern.
    const kit::LogReader log = ToolLog();
    // Find gives an entry's index as an int, or -1 when there is none. With the mark as an int as
    // well, a missing line compares as less than it and fails the check.
    const int from = static_cast<int>(log_before);
    const int xint_reason = log.Find("Error: First Partition of the disk must be an extended disk\n", from);
    const int fat_reason =
        log.Find("Error: A recognized partition(6) has been found in the first partition table\n", from);
    // Three such lines are due: two for the drives of disk 4 and one for the middle drive of disk
    // 5. Each search starts one past the previous hit, since it would otherwise find the same line
    // again.
    const int ntfs_first = log.Find("Partition contains a NTFS file system\n", fat_reason);
    const int ntfs_second = log.Find("Partition contains a NTFS file system\n", ntfs_first + 1);
    const int ntfs_mixed = log.Find("Partition contains a NTFS file system\n", ntfs_second + 1);
    EXPECT_GE(xint_reason, from) << log.Raw();
    EXPECT_GT(fat_reason, xint_reason) << log.Raw();
    EXPECT_GT(ntfs_first, fat_reason) << log.Raw();
    EXPECT_GT(ntfs_second, ntfs_first) << log.Raw();
    EXPECT_GT(ntfs_mixed, ntfs_second) << "the mixed disk's NTFS drive is left out of its slots";
    // No fourth line may follow, so no NTFS drive is reported twice within the run.
    EXPECT_EQ(log.Find("Partition contains a NTFS file system\n", ntfs_mixed + 1), -1);

    const ToolRun text = Tobj({"list"});
    ASSERT_EQ(text.code, 0) << text.err;
    // The leading newline ties the match to the start of a row, and the 0 after the name is the
    // row's slot number.
    const size_t row0 = text.out.find("\nPhysicalDrive0  0 ");
    const size_t row2 = text.out.find("\nPhysicalDrive2  0 ");
    const size_t row5 = text.out.find("\nPhysicalDrive5  0 ");
    EXPECT_NE(row0, std::string::npos) << text.out;
    EXPECT_LT(row0, row2) << text.out;
    EXPECT_LT(row2, row5) << text.out;
    EXPECT_NE(text.out.find("db-log"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("PhysicalDrive1"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("PhysicalDrive3"), std::string::npos) << text.out;
    // The whole of standard error is compared, so nothing else may be printed there. A disk that
    // merely doesn't qualify doesn't fail the run, which ended with 0 above.
    EXPECT_EQ(text.err, "tobj: PhysicalDrive1 left out: " + xint_type + "\n" +
                            "tobj: PhysicalDrive3 left out: " + fat + "\n" +
                            "tobj: PhysicalDrive4 left out: " + none + "\n");
}

// Listing reads each disk as the scan does: a disk whose numbers need
// renumbering is marked and left as it is, byte for byte, and so is every other.
TEST_F(ToolTest, ListNeverWritesADiskAndMarksOneThatNeedsRenumbering) {
    diskimage::Image image(512, 0);
    image.Standard({{.stamp = "a"}, {.stamp = "b"}});
    const std::string dup = AddWithTool(image, "dup.img");
    // The same image in a second file, whose partition numbers are left alone: it shows that the
    // mark follows the node's numbers and not the layout.
    AddWithTool(image, "fine.img");
    diskimage::Image loop(512, 0);
    const auto placed = loop.Standard({{}, {}});
    // The link entry of the second EBR gets the relative start 0. Such links count from the start
    // of the extended partition, where the first EBR lies, so the chain leads back to it.
    loop.SetEntry(placed[1].ebr, 1, diskimage::TableEntry{0, 0x05, 0, 4096});
    AddWithTool(loop, "loop.img");
    // Both partitions of the first disk report number 1 on this node.
    ASSERT_EQ(Tobj({"machine", "set-partition-number", dup, "8", "1"}).code, 0);
    // Read after all the setup, so that only the listings stand between this copy and the later
    // one.
    std::vector<std::vector<uint8_t>> before;
    for (const char *name : {"dup.img", "fine.img", "loop.img"})
        before.push_back(diskimage::ReadFile(ImagePath(name)));

    const ToolRun json = Tobj({"list", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const Json list = ParseJson(json);
    ASSERT_EQ(list["disks"].size(), 2u) << json.out;
    EXPECT_EQ(list["disks"][0]["renumber"], true);
    // The number is shown as the node reports it, duplicate and all; the listing doesn't correct
    // it.
    EXPECT_EQ(list["disks"][0]["slots"][1]["partition_number"], 1);
    EXPECT_EQ(list["disks"][1]["renumber"], false);
    EXPECT_EQ(list["left_out"][0]["reason"],
              "the drive layout cannot be read (error 1393: an EBR is met twice: the chain loops)");

    const ToolRun text = Tobj({"list"});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("\nPhysicalDrive0: partition numbers unusable; 'tobj renumber' "
                            "renumbers them\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("PhysicalDrive1: partition"), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("tobj: PhysicalDrive2 left out: the drive layout cannot be read "
                            "(error 1393: an EBR is met twice: the chain loops)\n"),
              std::string::npos)
        << text.err;

    // Read after both the JSON and the text listing, so the comparison covers both forms.
    std::vector<std::vector<uint8_t>> after;
    for (const char *name : {"dup.img", "fine.img", "loop.img"})
        after.push_back(diskimage::ReadFile(ImagePath(name)));
    EXPECT_TRUE(before == after) << "a listing wrote to a disk";
    // Equal bytes can't reveal a write that stored the same content again, so the log is searched
    // as well.
    EXPECT_FALSE(ToolLog().Has("Set drive return true\n")) << ToolLog().Raw();
    // A rewrite would have dropped the node's number for the entry.
    EXPECT_EQ(ParseJson(Tobj({"scan", "--json", dup}))["slots"][1]["partition_number"], 1);
}

// Gives a node 300 disks with the same content, so neither a large count nor a repeated link name
// may drop one from the list.
TEST_F(ToolTest, ListShowsEveryDiskOfANodeWithThreeHundred) {
    diskimage::Image image(512, 0);
    image.Standard({{.stamp = "shared"}});
    constexpr int kDisks = 300;
    // A file each: a node takes no file twice.
    for (int i = 0; i < kDisks; ++i) {
        const std::string path = ImagePath("shared" + std::to_string(i) + ".img");
        image.Save(path);
        // The numbers must run from 0 without a gap, because the loop below uses one index both
        // for the place in the list and for the disk number.
        ASSERT_EQ(AddDiskFile(path), i);
    }

    const ToolRun json = Tobj({"list", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const Json list = ParseJson(json);
    ASSERT_EQ(list["disks"].size(), size_t{kDisks});
    for (int i = 0; i < kDisks; ++i) {
        // The order is by number and not by name: as text, PhysicalDrive10 would come before
        // PhysicalDrive2.
        EXPECT_EQ(list["disks"][i]["disk_number"], i);
        EXPECT_EQ(list["disks"][i]["slots"][0]["link_name"], "shared");
    }
    const ToolRun text = Tobj({"list"});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("\nPhysicalDrive299  0 "), std::string::npos) << text.out;
}

TEST_F(ToolTest, ListOfADiskThatCannotBeOpenedListsTheOthersAndFails) {
    diskimage::Image image(512, 0);
    image.Standard({{}});
    AddWithTool(image, "a.img");
    AddWithTool(image, "gone.img");
    AddWithTool(image, "c.img");
    // Removed only after it was added, so the node still lists disk 1 but finds no file behind it.
    std::filesystem::remove(ImagePath("gone.img"));
    const ToolRun run = Tobj({"list"});
    // Unlike a layout that breaks a rule, a disk that can't be opened makes the exit code 1,
    // though the other disks are still listed.
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.out.find("\nPhysicalDrive0  0 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nPhysicalDrive2  0 "), std::string::npos) << run.out;
    const std::string reason =
        "the disk cannot be opened (error 2: " + ImagePath("gone.img") + " no longer exists)";
    EXPECT_EQ(run.err, "tobj: PhysicalDrive1 left out: " + reason + "\n");

    const ToolRun json = Tobj({"list", "--json"});
    EXPECT_EQ(json.code, 1);
    EXPECT_EQ(ParseJson(json)["disks"].size(), 2u);
    EXPECT_EQ(ParseJson(json)["left_out"][0]["reason"], reason);
    EXPECT_EQ(json.err, run.err) << "the reason that fails the listing is said in JSON mode too";
}

TEST_F(ToolTest, ListFailsWithTheReasonWhenTheDiskTableCannotBeRead) {
    // These are SQLite's side files. Left in place, they could still supply pages of the old
    // database after the main file is overwritten. Removing a file that isn't there is no error.
    for (const char *file : {"/machine.db-wal", "/machine.db-shm"})
        std::filesystem::remove(root() + file);
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the tool runs.
    std::ofstream(root() + "/machine.db", std::ios::binary | std::ios::trunc)
        << std::string(4096, 'x');
    const ToolRun run = Tobj({"list"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    // rfind from position 0 tests for a prefix, which leaves the error number and its text open.
    EXPECT_EQ(run.err.rfind("tobj: cannot read the disk table (error ", 0), 0u) << run.err;
}

TEST_F(ToolTest, ListWithoutAQualifyingDiskSaysSoAndSucceeds) {
    // The node has no disk at all yet; both arrays must still be present, and empty.
    const ToolRun none = Tobj({"list", "--json"});
    EXPECT_EQ(none.code, 0) << none.err;
    EXPECT_EQ(ParseJson(none), Json::parse(R"({"disks": [], "left_out": []})"));

    diskimage::Image xint(512, 0);
    xint.Standard({{}}, 2048, 2048, 0x0F);
    AddWithTool(xint, "xint.img");
    const ToolRun json = Tobj({"list", "--json"});
    EXPECT_EQ(json.code, 0) << json.err;
    const Json left_out = {{"disks", Json::array()},
                           {"left_out",
                            {Json{{"disk", "PhysicalDrive0"},
                                  {"disk_number", 0},
                                  {"reason", "the layout breaks a rule of the scan: the first "
                                             "MBR entry must be an extended partition of type 5; "
                                             "it is of type 15"}}}}};
    EXPECT_EQ(ParseJson(json), left_out);
    const ToolRun text = Tobj({"list"});
    EXPECT_EQ(text.code, 0) << text.err;
    // Finding no disk is an answer and not a failure: the message goes to standard output and the
    // code stays 0.
    EXPECT_EQ(text.out, "no disk holds an eligible raw logical partition (the log says why: " + root() +
                            "/bin/tobj.log)\n");
}

} // namespace
} // namespace tooltest
