// tobj list: the inventory of the node, good disks in order, and the log's
// reasons for each disk left out.
#include <gtest/gtest.h>

#include "kit/image.h"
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
    const ToolRun run = Tobj({"scan", "--json", disk});
    // An EXPECT, since ASSERT cannot be used in a function that returns a value; the output is
    // parsed even after a failure.
    EXPECT_EQ(run.code, 0) << run.err;
    return ParseJson(run);
}

// Adds six disks, which are numbered 0 to 5 in the order added, and expects the list to hold 0, 2
// and 5. Each listed disk must equal what scan gives for it alone, and the log must hold a reason
// for every drive or disk turned down, in disk order.
TEST_F(ToolTest, ListShowsTheGoodDisksInOrderAndTheLogSaysWhyTheOthersAreLeftOut) {
    // 0: sfdisk, good. 1: extended of type 15. 2: kit image, good, stamped.
    // 3: sfdisk, a FAT primary beside the extended one. 4: sfdisk, every logical
    // drive (type 6) formatted by mkntfs. 5: sfdisk, good, its middle drive NTFS.
    AddFileWithTool(SfdiskImage("good.img", kGoodScript));
    kit::Image xint(512, 0);
    xint.Standard({{}}, 2048, 2048, 0x0F);
    AddWithTool(xint, "xint.img");
    kit::Image stamped(512, 0);
    stamped.Standard({{.stamp = "db-data"}, {.stamp = "db-log"}});
    stamped.SetDiskSignature(0xABCD0002);
    AddWithTool(stamped, "stamped.img");
    AddFileWithTool(SfdiskImage("fat-primary.img", "label: dos\n"
                                                   "start=2048, size=20480, type=5\n"
                                                   "start=4096, size=8192, type=6\n"
                                                   "start=24576, size=8192, type=6\n"));
    const std::string all_ntfs = SfdiskImage("all-ntfs.img", "label: dos\n"
                                                             "start=2048, size=20480, type=5\n"
                                                             "start=4096, size=8192, type=6\n"
                                                             "start=14336, size=8192, type=6\n");
    // Offset and length are in bytes, so the sectors of the script are multiplied by 512. The
    // formatting comes before the disk is added. With both logical drives NTFS no eligible one is
    // left, and the whole disk drops out.
    ASSERT_TRUE(kit::RunMkntfs(all_ntfs, 4096ull * 512, 8192ull * 512));
    ASSERT_TRUE(kit::RunMkntfs(all_ntfs, 14336ull * 512, 8192ull * 512));
    AddFileWithTool(all_ntfs);
    const std::string mixed = SfdiskImage("mixed.img", kGoodScript);
    // Sector 14336 is the middle drive of the script. The other two stay raw, which is enough to
    // keep the disk in the list.
    ASSERT_TRUE(kit::RunMkntfs(mixed, 14336ull * 512, 8192ull * 512));
    AddFileWithTool(mixed);

    const std::vector<std::string> good = {"PhysicalDrive0", "PhysicalDrive2", "PhysicalDrive5"};
    Json expected = {{"disks", Json::array()}};
    // These scans must run before the log is measured below, so that nothing they log is taken for
    // a reason given by list.
    for (const std::string &disk : good)
        expected["disks"].push_back(ScanOf(disk));

    // The count of entries so far is the index of the first entry that list will write, and the
    // searches start there.
    const auto log_before = ToolLog().Entries().size();
    const ToolRun run = Tobj({"list", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Json list = ParseJson(run);
    EXPECT_EQ(list, expected);
    ASSERT_EQ(list["disks"].size(), 3u);
    EXPECT_EQ(list["disks"][0]["signature"], 0x5eed0001);
    EXPECT_EQ(list["disks"][0]["slots"].size(), 3u);
    // The third drive starts at sector 24576, given here in bytes: 12582912.
    EXPECT_EQ(list["disks"][0]["slots"][2]["starting_offset"], 24576 * 512);
    EXPECT_EQ(list["disks"][1]["slots"][0]["link_name"], "db-data");
    EXPECT_EQ(list["disks"][1]["slots"][1]["link_name"], "db-log");
    // A drive that does not qualify keeps its place among the slots of a listed disk, here index
    // 1, and is marked not eligible.
    EXPECT_EQ(list["disks"][2]["slots"][1]["eligible"], false) << "the NTFS drive of the mixed disk";

    // The reasons stand in the log in the order of the disks they concern.
    const kit::LogReader log = ToolLog();
    const int from = static_cast<int>(log_before);
    const int xint_reason = log.Find("Error: First Partition of the disk must be an extended disk\n", from);
    const int fat_reason =
        log.Find("Error: A recognized partition(6) has been found in the first partition table\n", from);
    // Each search starts where the last one ended, so equal lines are told apart: the first two
    // belong to disk 4, the third to disk 5. A line that is not found gives -1 and fails its
    // comparison below.
    const int ntfs_first = log.Find("Partition contains a NTFS file system\n", fat_reason);
    const int ntfs_second = log.Find("Partition contains a NTFS file system\n", ntfs_first + 1);
    const int ntfs_mixed = log.Find("Partition contains a NTFS file system\n", ntfs_second + 1);
    EXPECT_GE(xint_reason, from) << log.Raw();
    EXPECT_GT(fat_reason, xint_reason) << log.Raw();
    EXPECT_GT(ntfs_first, fat_reason) << log.Raw();
    EXPECT_GT(ntfs_second, ntfs_first) << log.Raw();
    EXPECT_GT(ntfs_mixed, ntfs_second) << "the mixed disk's NTFS drive is left out of its slots";
    // No fourth NTFS line may follow. This is checked before list runs again, as that run may log
    // its reasons once more.
    EXPECT_EQ(log.Find("Partition contains a NTFS file system\n", ntfs_mixed + 1), -1);

    const ToolRun text = Tobj({"list"});
    ASSERT_EQ(text.code, 0) << text.err;
    // The line break in front ties the match to the start of a row.
    const size_t row0 = text.out.find("\nPhysicalDrive0  0 ");
    const size_t row2 = text.out.find("\nPhysicalDrive2  0 ");
    const size_t row5 = text.out.find("\nPhysicalDrive5  0 ");
    EXPECT_NE(row0, std::string::npos) << text.out;
    EXPECT_LT(row0, row2) << text.out;
    EXPECT_LT(row2, row5) << text.out;
    EXPECT_NE(text.out.find("db-log"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("PhysicalDrive1"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("PhysicalDrive3"), std::string::npos) << text.out;
}

// An empty result is no error: with no disk at all, and then with one disk that does not qualify,
// list exits with 0 and the JSON keeps its disks key with an empty array.
TEST_F(ToolTest, ListWithoutAQualifyingDiskSaysSoAndSucceeds) {
    const ToolRun none = Tobj({"list", "--json"});
    EXPECT_EQ(none.code, 0) << none.err;
    EXPECT_EQ(ParseJson(none), Json::parse(R"({"disks": []})"));

    kit::Image xint(512, 0);
    // The extended partition is of type 0x0F instead of 5, which is enough to leave the disk out.
    xint.Standard({{}}, 2048, 2048, 0x0F);
    AddWithTool(xint, "xint.img");
    const ToolRun json = Tobj({"list", "--json"});
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(ParseJson(json), Json::parse(R"({"disks": []})"));
    const ToolRun text = Tobj({"list"});
    EXPECT_EQ(text.code, 0) << text.err;
    // The text form prints one sentence in place of a table and names the log under this test's
    // own root.
    EXPECT_EQ(text.out, "no disk holds an eligible raw logical partition (the log says why: " + root() +
                            "/bin/tobj.log)\n");
}

} // namespace
} // namespace tooltest
