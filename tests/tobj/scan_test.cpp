// tobj scan: one disk's slots, as text or as one JSON object, and the reasons
// of a failed scan on standard error.
#include <gtest/gtest.h>

#include "broken_layouts.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;

Json Slot(int slot, bool eligible, const std::string &link, int number, uint64_t offset,
          uint32_t hidden, uint64_t length, int disk) {
    return Json{{"slot", slot},
                {"eligible", eligible},
                {"linked", !link.empty()},
                {"link_name", link},
                {"partition_number", number},
                {"starting_offset", offset},
                {"hidden_sectors", hidden},
                {"length", length},
                {"device_path", "\\Device\\Harddisk" + std::to_string(disk) + "\\Partition" +
                                    std::to_string(number)}};
}

class ScanJson : public ToolTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ScanJson, IsOneObjectWithExactKeysAndValues) {
    const uint32_t ss = GetParam();
    const uint32_t gap = ss == 512 ? 2048 : 256; // one MiB either way
    diskimage::Image image(ss, 0);
    const auto placed = image.Standard({{.sectors = 4096, .stamp = "alpha"},
                                        {.sectors = 4096, .fs = diskimage::FileSystem::Ntfs,
                                         .boot_signature = true},
                                        {.type = 0x0E, .sectors = 2048}},
                                       gap, gap);
    image.SetDiskSignature(305441741);
    const std::string disk = AddWithTool(image, "a.img", 2);
    ASSERT_EQ(disk, "PhysicalDrive2");

    const ToolRun run = Tobj({"scan", "--json", disk});
    ASSERT_EQ(run.code, 0) << run.err;
    Json slots = Json::array();
    const char *links[] = {"alpha", "", ""};
    const bool eligible[] = {true, false, true};
    for (int k = 0; k < 3; ++k)
        slots.push_back(Slot(k, eligible[k], links[k], k + 1, placed[k].start * ss, gap,
                             uint64_t{placed[k].sectors} * ss, 2));
    const Json expected = {{"disk", "PhysicalDrive2"},
                           {"disk_number", 2},
                           {"signature", 305441741},
                           {"renumber", false},
                           {"slots", slots}};
    EXPECT_EQ(ParseJson(run), expected) << run.out; // ordered: the keys' order counts too
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, ScanJson, ::testing::Values(512u, 4096u));

TEST_F(ToolTest, ScanTextShowsTheDiskAndARowPerSlot) {
    diskimage::Image image(512, 0);
    image.Standard({{.stamp = "alpha"}, {.fs = diskimage::FileSystem::Fat, .boot_signature = true}});
    image.SetDiskSignature(0xCAFE0001);
    const std::string disk = AddWithTool(image, "a.img");
    const ToolRun run = Tobj({"scan", disk});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out,
              "PhysicalDrive0 (disk 0), signature 0xcafe0001, 2 slots, 1 eligible\n"
              "SLOT  PART  OFFSET   HIDDEN  LENGTH   DEVICE                        ELIGIBLE  LINK\n"
              "0     1     2097152  2048    1048576  \\Device\\Harddisk0\\Partition1  yes       alpha\n"
              "1     2     4194304  2048    1048576  \\Device\\Harddisk0\\Partition2  no        -\n");
}

// Layouts the scan refuses: the tool's one line on why, and the line of the
// library's log behind it.
struct ScanRefusalCase {
    const char *name;
    diskimage::Image (*make)();
    const char *says;   // the tool's first line, behind "tobj: "
    const char *reason; // the library's line in the log and on stderr
};

diskimage::Image ScanAllNtfs() {
    diskimage::Image image(512, 0);
    image.Standard({{.fs = diskimage::FileSystem::Ntfs, .boot_signature = true},
                    {.fs = diskimage::FileSystem::Ntfs, .boot_signature = true}});
    return image;
}

// Logical drives of type 7 (IFS): mounted by the system, not accepted.
diskimage::Image ScanNoAcceptedType() {
    diskimage::Image image(512, 0);
    image.Standard({{.type = 0x07}, {.type = 0x07}});
    return image;
}

class ScanRefusal : public ToolTest, public ::testing::WithParamInterface<ScanRefusalCase> {};

TEST_P(ScanRefusal, ExitsOneSayingWhyWithTheLogLinesAndTheLogPathOnStderr) {
    const std::string disk = AddWithTool(GetParam().make(), "a.img");
    const ToolRun run = Tobj({"scan", "--json", disk});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "") << "nothing on stdout when the scan fails";
    EXPECT_EQ(run.err.rfind("tobj: " + std::string(GetParam().says), 0), 0u) << run.err;
    EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tobj: log: " + root() + "/bin/tobj.log\n"), std::string::npos) << run.err;
    EXPECT_NE(ToolLog().Raw().find(GetParam().reason), std::string::npos) << ToolLog().Raw();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ScanRefusal,
    ::testing::Values(
        ScanRefusalCase{"XintExtended", XintExtended,
                "scan of PhysicalDrive0 failed: the layout breaks a rule of the scan: the first MBR "
                "entry must be an extended partition of type 5; it is of type 15\n",
                "Error: First Partition of the disk must be an extended disk\n"},
        ScanRefusalCase{"PrimaryFatBeside", PrimaryFatBeside,
                "scan of PhysicalDrive0 failed: the layout breaks a rule of the scan",
                "Error: A recognized partition(6) has been found in the first partition table\n"},
        ScanRefusalCase{"OnlyPrimary", OnlyPrimary,
                "scan of PhysicalDrive0 failed: the layout breaks a rule of the scan",
                "Number of partitions (4) less than or equal to 4\n"},
        ScanRefusalCase{"LinuxExtended", LinuxExtended,
                "scan of PhysicalDrive0 failed: the layout breaks a rule of the scan: the MBR's "
                "extended partition (entry 0) has type 0x85 (Linux extended), which the system "
                "does not read as an extended partition: no EBR behind it is read; it must be of "
                "type 5\n",
                "Number of partitions (4) less than or equal to 4\n"},
        ScanRefusalCase{"SecondExtended", SecondExtended,
                "scan of PhysicalDrive0 failed: the layout breaks a rule of the scan: MBR entry 2 "
                "holds a second extended partition (type 5), whose EBRs the system does not read: "
                "their logical drives could overlap the eligible ones\n",
                "Error: A second extended partition(5) has been found in the first partition "
                "table\n"},
        ScanRefusalCase{"LinuxExtendedLink", LinuxExtendedLink,
                "scan of PhysicalDrive0 failed: the drive layout cannot be read (error 1393: an EBR "
                "entry of type 0x85 (Linux extended) lies outside the disk: only types 5 and 15 "
                "link EBRs, so it counts from its own EBR as a partition)\n",
                "Error in deviceIOControl call 1393, for disk \n"},
        ScanRefusalCase{"AllNtfs", ScanAllNtfs,
                "PhysicalDrive0 holds no eligible raw partition: no logical drive is eligible (each "
                "holds a file system, is of a type not accepted, or lacks a stamp sector)\n",
                "Partition contains a NTFS file system\n"},
        ScanRefusalCase{"NoAcceptedType", ScanNoAcceptedType,
                "PhysicalDrive0 holds no eligible raw partition: no logical drive is eligible",
                "is not a valid logical drive type\n"},
        ScanRefusalCase{"LoopingChain", LoopingChain,
                "scan of PhysicalDrive0 failed: the drive layout cannot be read (error 1393: an EBR "
                "is met twice: the chain loops)\n",
                "Error in deviceIOControl call 1393, for disk \n"},
        ScanRefusalCase{"LinkOutsideExtended", LinkOutsideExtended,
                "scan of PhysicalDrive0 failed: the drive layout cannot be read (error 1393: an EBR "
                "lies outside the extended partition)\n",
                "Error in deviceIOControl call 1393, for disk \n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ToolTest, ScanOfAMissingDiskSaysItCannotOpenIt) {
    const ToolRun run = Tobj({"scan", "PhysicalDrive9"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err.rfind("tobj: scan of PhysicalDrive9 failed: the disk cannot be opened (error "
                            "2: not found)\n",
                            0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find("Error opening physical disk PhysicalDrive9 (Error 2)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("tobj: log: "), std::string::npos) << run.err;
}

} // namespace
} // namespace tooltest
