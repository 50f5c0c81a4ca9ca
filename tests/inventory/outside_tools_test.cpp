// The scan against tools we did not write: disks partitioned by sfdisk or
// fdisk, with logical drives formatted by mkntfs and mkfs.fat.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "inventory_test_util.h"
#include "kit/outside_tools.h"

namespace invtest {
namespace {

using OutsideToolsTest = InventoryTest;

// Three logical drives lie in one extended partition and only the middle one is formatted. The
// expected positions are read back from the image by a separate tool, so the scan is compared with
// what sfdisk really wrote.
TEST_F(OutsideToolsTest, ScansAnSfdiskLayoutAndSeesTheDriveMkntfsFormatted) {
    // Saving an image of no sectors creates the file, which must exist before resize_file can grow
    // it.
    const std::string path = ImagePath("sfdisk.img");
    { diskimage::Image(512, 0).Save(path); }
    std::filesystem::resize_file(path, 40u << 20);
    // The extended partition ends at sector 2048 + 79872 = 81920, exactly the end of the 40 MiB
    // file. The 2048 free sectors in front of each logical drive leave room for its EBR.
    ASSERT_TRUE(kit::RunSfdisk(path, "label: dos\n"
                                     "label-id: 0x1234abcd\n"
                                     "start=2048, size=79872, type=5\n"
                                     "start=4096, size=8192, type=6\n"
                                     "start=14336, size=32768, type=6\n"
                                     "start=49152, size=8192, type=e\n"));
    // The tool takes bytes, not sectors. The table still gives this drive type 6, so a finding of
    // NTFS has to come from the drive's contents.
    ASSERT_TRUE(kit::RunMkntfs(path, 14336ull * 512, 32768ull * 512));
    std::vector<kit::ToolPartition> parts;
    ASSERT_TRUE(kit::ReadPartitionsWithTool(path, &parts));
    // The extended partition is listed too, as parts[0], which is why slot k is compared with
    // parts[k + 1] below.
    ASSERT_EQ(parts.size(), 4u);
    AddDiskFile(path, 512, 1);

    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive1", &slots);
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(disk->dwSignature, 0x1234ABCDu);
    ASSERT_EQ(disk->nSlots, 3u);
    for (DWORD k = 0; k < 3; ++k) {
        SCOPED_TRACE("logical drive " + std::to_string(k));
        const kit::ToolPartition &p = parts[k + 1];
        EXPECT_EQ(slots[k].StartingOffset.QuadPart, static_cast<int64_t>(p.start * 512));
        EXPECT_EQ(slots[k].PartitionLength.QuadPart, static_cast<int64_t>(p.size * 512));
        EXPECT_GT(slots[k].HiddenSectors, 0u) << "sfdisk puts each EBR in front of its drive";
        EXPECT_EQ(slots[k].PartitionNumber, k + 1);
    }
    EXPECT_EQ(slots[0].bValid, 1u);
    EXPECT_EQ(slots[1].bValid, 0u) << "the drive mkntfs formatted";
    EXPECT_EQ(slots[2].bValid, 1u);
    EXPECT_EQ(disk->nValidSlots, 2u);
    // Four entries for each table, the MBR and three EBRs, make the count 16. The raw drives add
    // no line of their own.
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{"The count = 16\n", "The signature is 0x1234abcd\n",
                                        "Partition contains a NTFS file system\n"}));
}

// What an outside tool put on a logical drive of a disk that fdisk laid out.
enum class Format { Raw, Ntfs, Fat12, Fat16, Fat32 };

// Positions are in MiB from the start of the disk, so one unit serves both sector sizes: a shift
// by 20 gives bytes, and a factor of sectors per MiB gives the script's numbers.
struct ToolDrive {
    uint64_t start_mib;
    uint64_t size_mib;
    Format format;
};

// `drives` must not be empty and must be in ascending order, since the end of its last element
// sets the end of the extended partition.
struct ToolDiskCase {
    const char *name;
    uint32_t sector_size;
    uint64_t disk_mib;
    std::vector<ToolDrive> drives;
};

bool FormatDrive(const std::string &path, const ToolDrive &d, uint32_t ss) {
    const uint64_t offset = d.start_mib << 20;
    const uint64_t size = d.size_mib << 20;
    switch (d.format) {
    case Format::Raw:
        return true;
    case Format::Ntfs:
        return kit::RunMkntfs(path, offset, size, ss);
    case Format::Fat12:
        return kit::RunMkfsFat(path, offset, size, 12, ss);
    case Format::Fat16:
        return kit::RunMkfsFat(path, offset, size, 16, ss);
    case Format::Fat32:
        return kit::RunMkfsFat(path, offset, size, 32, ss);
    }
    // Reached only by a value outside the enumeration; a raw drive needs no tool and has already
    // counted as success.
    return false;
}

class OutsideToolDisk : public InventoryTest, public ::testing::WithParamInterface<ToolDiskCase> {};

// fdisk and NT write the boot record mark at byte 510 of every sector size, and
// mkfs.fat names its volumes "mkfs.fat": the raw drives are eligible, and every
// drive a formatter made is known for its file system.
TEST_P(OutsideToolDisk, RawDrivesAreEligibleAndFormattedOnesAreKnown) {
    const ToolDiskCase &c = GetParam();
    // This is 2048 for 512-byte sectors and 256 for 4096-byte ones.
    const uint64_t unit = (1u << 20) / c.sector_size; // sectors per MiB
    const std::string path = ImagePath("tool.img");
    { diskimage::Image(512, 0).Save(path); }
    std::filesystem::resize_file(path, c.disk_mib << 20);
    // The extended partition runs from MiB 1 to the end of the last drive, hence the size of last
    // - 1. In Sector4096NtfsAndFat the last drive ends at MiB 44, so the script says start=256,
    // size=43 * 256 = 11008.
    const uint64_t last = c.drives.back().start_mib + c.drives.back().size_mib;
    std::string script = "label: dos\nlabel-id: 0x1234abcd\nstart=" + std::to_string(unit) +
                         ", size=" + std::to_string((last - 1) * unit) + ", type=5\n";
    for (const ToolDrive &d : c.drives)
        script += "start=" + std::to_string(d.start_mib * unit) +
                  ", size=" + std::to_string(d.size_mib * unit) + ", type=6\n";
    ASSERT_TRUE(kit::RunSfdisk(path, script, c.sector_size));
    for (const ToolDrive &d : c.drives)
        ASSERT_TRUE(FormatDrive(path, d, c.sector_size));
    AddDiskFile(path, c.sector_size, 0);

    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive0", &slots);
    ASSERT_NE(slots, nullptr) << "a raw drive is eligible";
    ASSERT_EQ(disk->nSlots, c.drives.size());
    // Each drive has an EBR with four entries, and the MBR adds four more: four drives give 20,
    // two give 12.
    std::vector<std::string> log = {
        "The count = " + std::to_string(4 * (c.drives.size() + 1)) + "\n",
        "The signature is 0x1234abcd\n"};
    for (size_t k = 0; k < c.drives.size(); ++k) {
        SCOPED_TRACE("logical drive " + std::to_string(k));
        const ToolDrive &d = c.drives[k];
        EXPECT_EQ(slots[k].StartingOffset.QuadPart, static_cast<int64_t>(d.start_mib << 20));
        EXPECT_EQ(slots[k].bValid, d.format == Format::Raw ? 1u : 0u);
        // Lines are added in slot order, so the final comparison also checks the order of probing.
        // The three FAT widths share one message.
        if (d.format == Format::Ntfs)
            log.push_back("Partition contains a NTFS file system\n");
        else if (d.format != Format::Raw)
            log.push_back("Partition contains a FAT(MSDOS) file system\n");
    }
    EXPECT_EQ(LogTexts(), log);
}

// A new case needs a free gap before each drive for its EBR, a disk that reaches past the last
// drive, and sizes that suit the file system: FAT32 needs at least 65525 clusters, which 40 MiB
// holds with one 512-byte sector per cluster (81920) but not with two. The name becomes part of
// the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Disks, OutsideToolDisk,
    ::testing::Values(
        ToolDiskCase{"Sector4096NtfsAndFat", 4096, 64,
                     {{2, 4, Format::Raw}, {8, 16, Format::Ntfs}, {28, 8, Format::Fat12},
                      {40, 4, Format::Raw}}},
        ToolDiskCase{"Sector512EveryFat", 512, 96,
                     {{2, 4, Format::Raw}, {8, 4, Format::Fat12}, {14, 20, Format::Fat16},
                      {36, 40, Format::Fat32}}},
        ToolDiskCase{"Sector4096Fat16", 4096, 96,
                     {{2, 64, Format::Fat16}, {68, 4, Format::Raw}}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace invtest
