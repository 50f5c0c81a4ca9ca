// The inventory build: disks left out for each reason while later ones are
// still chained, the order of the chain, closed handles and one name buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "inventory_test_util.h"
#include "tobjplat/node/machine.h"

namespace invtest {
namespace {

namespace fault = tobjplat::fault;

using BuildTest = InventoryTest;

TEST_F(BuildTest, MachineWithoutPhysicalDrivesGivesNull) {
    // C: names a partition and not a physical drive, so the node has a device list with no disk
    // name in it.
    DefineName("C:", "\\Device\\Harddisk0\\Partition1");
    EXPECT_EQ(GetTarvexObjects(), nullptr);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Error obtaining physical drives\n"}));
}

// Both disks are named and opened, so null has another reason here than on a node without drives.
// Comparing the whole log shows that the message about obtaining drives stays out.
TEST_F(BuildTest, DisksWithoutEligiblePartitionsGiveNullWithoutMessageOfItsOwn) {
    std::vector<kit::Logical> drives = RawDrives(1);
    drives[0].fs = kit::FileSystem::Fat;
    drives[0].boot_signature = true;
    AddDisk(StandardImage(drives), "disk0.img", 0);
    // A bare image has four layout entries and signature 0, and is turned down by the rule that
    // the count must exceed 4; the disk before it has 8 entries and passes that rule.
    AddDisk(kit::Image(512, 128), "disk1.img", 1);
    EXPECT_EQ(GetTarvexObjects(), nullptr);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                              "The count = 8\n", "The signature is 0x1234abcd\n",
                              "Partition contains a FAT(MSDOS) file system\n", "The count = 4\n",
                              "The signature is 0x0\n",
                              "Number of partitions (4) less than or equal to 4\n"}));
}

// Disk 1 can't be opened, disk 2 has no eligible partition, disk 3 breaks a
// layout rule, disk 5's geometry can't be read: disks 0, 4 and 6 make the
// inventory, in listing order.
TEST_F(BuildTest, LeavesOutDisksThatFailAndChainsTheOthersInListingOrder) {
    // Disk 6 is added before disk 0 so that listing order and number order differ; a chain sorted
    // by number would start with PhysicalDrive0.
    std::vector<kit::Logical> stamped = RawDrives(2);
    stamped[1].stamp = "zero_b";
    AddDisk(StandardImage(stamped), "disk6.img", 6);
    AddDisk(StandardImage(RawDrives(1)), "disk0.img", 0);
    AddDisk(StandardImage(RawDrives(1)), "disk1.img", 1);
    // The name stays defined while its image is gone, so disk 1 is still listed and only its open
    // fails.
    ASSERT_EQ(std::remove(ImagePath("disk1.img").c_str()), 0);
    std::vector<kit::Logical> fat = RawDrives(1);
    fat[0].fs = kit::FileSystem::Ntfs;
    fat[0].boot_signature = true;
    AddDisk(StandardImage(fat), "disk2.img", 2);
    AddDisk(kit::Image(512, 128), "disk3.img", 3);
    AddDisk(StandardImage(RawDrives(3)), "disk4.img", 4);
    // Disk 5 must stay last: the five scanned disks before it use 2 x 5 = 10 requests, so its
    // first one is number 11, the one set to fail.
    AddDisk(StandardImage(RawDrives(1)), "disk5.img", 5);
    // Geometry requests: disk 6, 0, 2, 3, 4, then disk 5 (two requests per
    // scanned disk, none for disk 1).
    fault::FailCall(Fn::DeviceIoControl, 11, ERROR_NOT_READY);

    DISKINFO *first = GetTarvexObjects();
    ASSERT_NE(first, nullptr);
    Disks inventory(first);
    const std::vector<DISKINFO *> disks = Chain(first);
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_STREQ(disks[0]->pszDiskName, "PhysicalDrive6");
    EXPECT_STREQ(disks[1]->pszDiskName, "PhysicalDrive0");
    EXPECT_STREQ(disks[2]->pszDiskName, "PhysicalDrive4");
    EXPECT_EQ(disks[2]->nSlots, 3u);
    EXPECT_STREQ(disks[0]->pSlots[1].szLinkName, "zero_b");
    for (DISKINFO *disk : disks) {
        SCOPED_TRACE(disk->pszDiskName);
        EXPECT_EQ(disk->hDisk, INVALID_HANDLE_VALUE);
        EXPECT_EQ(disk->bRenumber, 0u);
        // Only the head carries the name buffer, and the other disks' names point into it, so they
        // are valid just as long as the head's buffer.
        EXPECT_EQ(disk->pNameBuffer, disk == first ? first->pNameBuffer : nullptr);
        EXPECT_GE(disk->pszDiskName, first->pNameBuffer) << "names live in the one name buffer";
        EXPECT_LT(disk->pszDiskName, first->pNameBuffer + 4096);
    }
    EXPECT_NE(first->pNameBuffer, nullptr);
    EXPECT_EQ(disks[2]->pNext, nullptr);

    EXPECT_NE(Log().Find("Error opening physical disk PhysicalDrive1 (Error 2)\n"), -1);
    EXPECT_NE(Log().Find("Partition contains a NTFS file system\n"), -1);
    EXPECT_NE(Log().Find("Number of partitions (4) less than or equal to 4\n"), -1);
    EXPECT_NE(Log().Find("Error in IO Control call for disk PhysicalDrive5 (Error 21)\n"), -1);
    EXPECT_EQ(Log().Find("Error obtaining physical drives\n"), -1);

    // By now the records hold INVALID_HANDLE_VALUE, so freeing the chain must add no close to this
    // count.
    const unsigned closes = fault::Calls(Fn::CloseHandle);
    inventory.reset();
    EXPECT_EQ(fault::Calls(Fn::CloseHandle), closes) << "the inventory held no open handle";
}

TEST_F(BuildTest, EveryHandleOpenedDuringTheBuildIsClosed) {
    AddDisk(StandardImage(RawDrives(1)), "disk0.img", 0);
    AddDisk(kit::Image(512, 128), "disk1.img", 1);
    AddDisk(StandardImage(RawDrives(2)), "disk2.img", 2);
    // Disk 1 yields no record but is opened all the same, so its handle counts among the three.
    // The closes are counted while the inventory is still alive.
    Disks inventory(GetTarvexObjects());
    ASSERT_NE(inventory, nullptr);
    EXPECT_EQ(fault::Calls(Fn::CreateFileA), 3u);
    EXPECT_EQ(fault::Calls(Fn::CloseHandle), 3u);
}

TEST_F(BuildTest, EachBuildGivesAFreshInventory) {
    AddDisk(StandardImage(RawDrives(2)), "disk0.img", 0);
    Disks one(GetTarvexObjects());
    Disks two(GetTarvexObjects());
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one.get(), two.get());
    // Two live inventories may share neither names nor slots, since each is released on its own.
    EXPECT_NE(one->pNameBuffer, two->pNameBuffer);
    EXPECT_NE(one->pSlots, two->pSlots);
    ExpectSameDisk(one.get(), two.get());
}

} // namespace
} // namespace invtest
