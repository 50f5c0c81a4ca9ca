/*
 * Builds small disk images, adds them to the test machine, runs the library's open and scan on
 * them and supplies the values to compare with. AddAndScan keeps the device name of each new disk
 * in the fixture and hands over to OpenAndScan, which returns the owning record beside its slots.
 * SlotOf turns a placement reported by StandardImage into the numbers a scan should give, so the
 * expectation does not come from the scan itself.
 */
#include "inventory_test_util.h"

#include <algorithm>
#include <cstddef>

namespace invtest {

std::vector<DISKINFO *> Chain(DISKINFO *first) {
    std::vector<DISKINFO *> disks;
    for (DISKINFO *disk = first; disk != nullptr; disk = disk->pNext)
        disks.push_back(disk);
    return disks;
}

std::vector<diskimage::Logical> RawDrives(size_t count, uint32_t sectors) {
    std::vector<diskimage::Logical> drives(count);
    for (diskimage::Logical &d : drives)
        d.sectors = sectors;
    return drives;
}

diskimage::Image StandardImage(const std::vector<diskimage::Logical> &drives, uint32_t sector_size,
                         std::vector<diskimage::Placed> *placed) {
    diskimage::Image image(sector_size, 0);
    std::vector<diskimage::Placed> where = image.Standard(drives, kFirstSector, kGap);
    image.SetDiskSignature(kSignature);
    if (placed != nullptr)
        *placed = where;
    return image;
}

ExpectedSlot SlotOf(const diskimage::Placed &placed, uint32_t sector_size) {
    // With 512-byte sectors, an EBR at sector 64 and a 64-sector drive at sector 80 give offset
    // 40960, 16 hidden sectors and length 32768. The sector count is widened before the product,
    // which could otherwise wrap at 4 GiB.
    return ExpectedSlot{static_cast<int64_t>(placed.start * sector_size),
                        static_cast<uint32_t>(placed.start - placed.ebr),
                        static_cast<int64_t>(uint64_t{placed.sectors} * sector_size)};
}

void InventoryTest::DefineName(const std::string &name, const std::string &target) {
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, name.c_str(), target.c_str()))
        << "DefineDosDeviceA(" << name << ") failed with " << GetLastError();
}

std::string InventoryTest::PrimeLog() {
    // This has to be EXPECT: the ASSERT form returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_EQ(QueryOpenPhysicalDisk("Harddisk0"), nullptr);
    return "Error opening physical disk Harddisk0 (Error 123)\n";
}

Disks InventoryTest::OpenAndScan(const char *name, PARTINFO **slots) {
    Disks disk(QueryOpenPhysicalDisk(name));
    *slots = disk ? QueryDiskPartitions(disk.get()) : nullptr;
    return disk;
}

std::vector<std::string> InventoryTest::LogTextsFrom(size_t first) const {
    const std::vector<std::string> all = LogTexts();
    // The clamp makes a `first` past the end give an empty list instead of an iterator out of
    // range.
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())),
                                    all.end());
}

Disks InventoryTest::AddAndScan(const diskimage::Image &image, PARTINFO **slots) {
    const int number = AddDisk(image, "disk-" + std::to_string(disk_names_.size()) + ".img");
    // push_back on a deque leaves the existing strings in place, so pointers from c_str() held by
    // earlier records stay valid; a vector could move them.
    disk_names_.push_back("PhysicalDrive" + std::to_string(number));
    return OpenAndScan(disk_names_.back().c_str(), slots);
}

void ExpectSameDisk(const DISKINFO *a, const DISKINFO *b) {
    EXPECT_STREQ(a->pszDiskName, b->pszDiskName);
    EXPECT_EQ(a->nDiskNumber, b->nDiskNumber);
    EXPECT_EQ(a->dwSignature, b->dwSignature);
    EXPECT_EQ(a->bRenumber, b->bRenumber);
    // A different slot count ends the comparison here, because the loop indexes both arrays by the
    // count of `a`.
    ASSERT_EQ(a->nSlots, b->nSlots);
    EXPECT_EQ(a->nValidSlots, b->nValidSlots);
    for (DWORD k = 0; k < a->nSlots; ++k) {
        SCOPED_TRACE("slot " + std::to_string(k));
        const PARTINFO &x = a->pSlots[k];
        const PARTINFO &y = b->pSlots[k];
        EXPECT_EQ(x.bValid, y.bValid);
        EXPECT_EQ(x.bLinked, y.bLinked);
        EXPECT_STREQ(x.szLinkName, y.szLinkName);
        EXPECT_EQ(x.StartingOffset.QuadPart, y.StartingOffset.QuadPart);
        EXPECT_EQ(x.HiddenSectors, y.HiddenSectors);
        EXPECT_EQ(x.PartitionLength.QuadPart, y.PartitionLength.QuadPart);
        EXPECT_EQ(x.PartitionNumber, y.PartitionNumber);
        EXPECT_STREQ(x.szDevicePath, y.szDevicePath);
    }
}

} // namespace invtest
