// The scan against tools we did not write: a disk partitioned by sfdisk, with
// one logical drive formatted by mkntfs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "inventory_test_util.h"

namespace invtest {
namespace {

using OutsideToolsTest = InventoryTest;

TEST_F(OutsideToolsTest, ScansAnSfdiskLayoutAndSeesTheDriveMkntfsFormatted) {
    const std::string path = ImagePath("sfdisk.img");
    { kit::Image(512, 0).Save(path); }
    std::filesystem::resize_file(path, 40u << 20);
    ASSERT_TRUE(kit::RunSfdisk(path, "label: dos\n"
                                     "label-id: 0x1234abcd\n"
                                     "start=2048, size=79872, type=5\n"
                                     "start=4096, size=8192, type=6\n"
                                     "start=14336, size=32768, type=6\n"
                                     "start=49152, size=8192, type=e\n"));
    ASSERT_TRUE(kit::RunMkntfs(path, 14336ull * 512, 32768ull * 512));
    std::vector<kit::ToolPartition> parts;
    ASSERT_TRUE(kit::ReadPartitionsWithTool(path, &parts));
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
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{"The count = 16\n", "The signature is 0x1234abcd\n",
                                        "Partition contains a NTFS file system\n"}));
}

} // namespace
} // namespace invtest
