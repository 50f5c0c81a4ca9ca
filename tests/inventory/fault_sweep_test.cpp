// Fault sweeps: an operation runs with call n of one platform function failing,
// for n = 1, 2, 3 ... until the fault no longer fires. Each run must end in
// success or in the failure that call may cause, and leave nothing behind (the
// sanitizer run checks the leaks; handles are counted here).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/inventory_private.h"
#include "inventory_test_util.h"
#include "support/alloc.h"
#include "tobjplat/node/machine.h"

namespace invtest {
namespace {

namespace fault = tobjplat::fault;

struct SweepFault {
    const char *name;
    Fn fn;
    bool short_read; // a short transfer of `value` bytes rather than error `value`
    DWORD value;
};

void Arm(const SweepFault &f, unsigned nth) {
    if (f.short_read)
        fault::ShortTransfer(f.fn, nth, f.value);
    else
        fault::FailCall(f.fn, nth, f.value);
}

// A fault of a read (or of the move before it) may only make the drive being
// read ineligible; everything else of the record stays as without the fault.
bool HitsOnlyReads(const SweepFault &f) {
    return f.fn == Fn::ReadFile || f.fn == Fn::SetFilePointer;
}

// `got` equals `want`, except that with a read fault one slot may have turned
// ineligible (with the geometry of its layout entry all the same).
void ExpectDiskWithin(const DISKINFO *got, const DISKINFO *want, const SweepFault &f) {
    if (!HitsOnlyReads(f)) {
        ExpectSameDisk(got, want);
        return;
    }
    EXPECT_STREQ(got->pszDiskName, want->pszDiskName);
    EXPECT_EQ(got->dwSignature, want->dwSignature);
    ASSERT_EQ(got->nSlots, want->nSlots);
    DWORD valid = 0;
    DWORD changed = 0;
    for (DWORD k = 0; k < got->nSlots; ++k) {
        const PARTINFO &g = got->pSlots[k];
        const PARTINFO &w = want->pSlots[k];
        valid += g.bValid;
        EXPECT_EQ(g.StartingOffset.QuadPart, w.StartingOffset.QuadPart);
        EXPECT_EQ(g.PartitionLength.QuadPart, w.PartitionLength.QuadPart);
        EXPECT_EQ(g.HiddenSectors, w.HiddenSectors);
        if (g.bValid == w.bValid) {
            EXPECT_STREQ(g.szLinkName, w.szLinkName);
            continue;
        }
        ++changed;
        EXPECT_EQ(g.bValid, 0u) << "slot " << k << ": a fault never makes a drive eligible";
        EXPECT_STREQ(g.szLinkName, "");
        EXPECT_EQ(g.bLinked, 0u);
    }
    EXPECT_LE(changed, 1u);
    EXPECT_EQ(got->nValidSlots, valid);
}

const std::vector<SweepFault> kFaults = {
    {"HeapAlloc", Fn::HeapAlloc, false, ERROR_NOT_ENOUGH_MEMORY},
    {"ReadFile", Fn::ReadFile, false, ERROR_CRC},
    {"ShortRead", Fn::ReadFile, true, 0},
    {"SetFilePointer", Fn::SetFilePointer, false, ERROR_SEEK},
    {"DeviceIoControl", Fn::DeviceIoControl, false, ERROR_IO_DEVICE},
    {"CreateFileA", Fn::CreateFileA, false, ERROR_SHARING_VIOLATION},
    {"QueryDosDeviceA", Fn::QueryDosDeviceA, false, ERROR_PATH_NOT_FOUND},
};

std::string FaultName(const ::testing::TestParamInfo<SweepFault> &info) { return info.param.name; }

// A bound far above any of these operations' call counts: a sweep that gets
// there means a fault that fires forever.
constexpr unsigned kMaxSweep = 2000;

// Three drives: stamped, FAT, raw; all on one disk.
kit::Image SweepDisk() {
    std::vector<kit::Logical> drives = RawDrives(3);
    drives[0].stamp = "sweep_a";
    drives[1].fs = kit::FileSystem::Fat;
    drives[1].boot_signature = true;
    return StandardImage(drives);
}

class ScanSweep : public InventoryTest, public ::testing::WithParamInterface<SweepFault> {};

TEST_P(ScanSweep, EveryRunSucceedsOrFailsCleanly) {
    const SweepFault &f = GetParam();
    AddDisk(SweepDisk(), "disk0.img", 0);
    PrimeLog();
    PARTINFO *slots = nullptr;
    Disks baseline = OpenAndScan("PhysicalDrive0", &slots);
    ASSERT_NE(slots, nullptr);

    unsigned n = 1;
    for (; n < kMaxSweep; ++n) {
        SCOPED_TRACE("fault at call " + std::to_string(n));
        fault::Clear();
        Disks disk(QueryOpenPhysicalDisk("PhysicalDrive0"));
        ASSERT_NE(disk, nullptr);
        Arm(f, fault::Calls(f.fn) + n);
        if (QueryDiskPartitions(disk.get()) == nullptr) {
            EXPECT_EQ(disk->pSlots, nullptr);
            EXPECT_EQ(disk->nSlots, 0u);
        } else {
            ExpectDiskWithin(disk.get(), baseline.get(), f);
        }
        EXPECT_NE(disk->hDisk, INVALID_HANDLE_VALUE);
        if (fault::Fired(f.fn) == 0)
            break;
    }
    EXPECT_GT(n, 1u) << "the operation never made the call";
    EXPECT_LT(n, kMaxSweep);
}

INSTANTIATE_TEST_SUITE_P(Faults, ScanSweep,
                         ::testing::Values(kFaults[0], kFaults[1], kFaults[2], kFaults[3],
                                           kFaults[4]),
                         FaultName);

class QueryOpenSweep : public InventoryTest, public ::testing::WithParamInterface<SweepFault> {};

TEST_P(QueryOpenSweep, EveryRunGivesAWholeRecordOrNullAndClosesWhatItOpened) {
    const SweepFault &f = GetParam();
    AddDisk(SweepDisk(), "disk0.img", 0);
    PrimeLog();
    unsigned n = 1;
    for (; n < kMaxSweep; ++n) {
        SCOPED_TRACE("fault at call " + std::to_string(n));
        fault::Clear();
        Arm(f, n);
        {
            Disks disk(QueryOpenPhysicalDisk("PhysicalDrive0"));
            if (disk) {
                EXPECT_NE(disk->hDisk, INVALID_HANDLE_VALUE);
                EXPECT_NE(disk->pSector, nullptr);
                EXPECT_EQ(disk->Geometry.BytesPerSector, 512u);
                EXPECT_EQ(disk->nDiskNumber, 0);
            }
        }
        const unsigned opened =
            fault::Calls(Fn::CreateFileA) - (f.fn == Fn::CreateFileA ? fault::Fired(f.fn) : 0);
        EXPECT_EQ(fault::Calls(Fn::CloseHandle), opened);
        if (fault::Fired(f.fn) == 0)
            break;
    }
    EXPECT_GT(n, 1u) << "the operation never made the call";
    EXPECT_LT(n, kMaxSweep);
}

INSTANTIATE_TEST_SUITE_P(Faults, QueryOpenSweep,
                         ::testing::Values(kFaults[0], kFaults[4], kFaults[5]), FaultName);

// The node's device list takes three steps of the listing: every run gives all
// of the disk names or null. A spurious "buffer too small" only makes the list
// grow once more.
class DiscoverySweep : public InventoryTest, public ::testing::WithParamInterface<SweepFault> {};

TEST_P(DiscoverySweep, EveryRunGivesAllTheNamesOrNull) {
    const SweepFault &f = GetParam();
    for (int i = 0; i < 160; ++i)
        DefineName("Name" + std::to_string(i) + std::string(60, 'x'),
                   "\\Device\\Harddisk0\\Partition1");
    AddDisk(SweepDisk(), "disk0.img", 0);
    AddDisk(SweepDisk(), "disk1.img", 1);
    PrimeLog();
    const std::string expected("PhysicalDrive0\0PhysicalDrive1\0", 31);

    unsigned n = 1;
    for (; n < kMaxSweep; ++n) {
        SCOPED_TRACE("fault at call " + std::to_string(n));
        fault::Clear();
        Arm(f, n);
        char *names = GetPhysicalDriveNames();
        if (names != nullptr) {
            EXPECT_EQ(std::string(names, expected.size() + 1), expected + '\0');
            TobjFree(names);
        } else {
            EXPECT_NE(f.value, DWORD{ERROR_INSUFFICIENT_BUFFER}) << "a larger list holds them";
        }
        if (fault::Fired(f.fn) == 0)
            break;
    }
    EXPECT_GT(n, 3u) << "the listing took three steps";
    EXPECT_LT(n, kMaxSweep);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DiscoverySweep,
    ::testing::Values(kFaults[0], kFaults[6],
                      SweepFault{"QueryDosDeviceATooSmall", Fn::QueryDosDeviceA, false,
                                 ERROR_INSUFFICIENT_BUFFER}),
    FaultName);

// Three disks: disk 0 asks for renumbering (two drives numbered alike), disk 1
// holds only a FAT drive, disk 2 holds the sweep disk's three drives.
class BuildSweep : public InventoryTest, public ::testing::WithParamInterface<SweepFault> {
protected:
    void SetUp() override {
        InventoryTest::SetUp();
        std::vector<kit::Logical> renumbered = RawDrives(2);
        renumbered[1].stamp = "renumbered";
        AddDisk(StandardImage(renumbered), "disk0.img", 0);
        std::vector<kit::Logical> fat = RawDrives(1);
        fat[0].fs = kit::FileSystem::Fat;
        fat[0].boot_signature = true;
        AddDisk(StandardImage(fat), "disk1.img", 1);
        AddDisk(SweepDisk(), "disk2.img", 2);
    }
    // The rewrite of a successful build drops the override: set it anew.
    void AskForRenumbering() {
        ASSERT_EQ(tobjplat::MachineSetPartitionNumber(0, 8, 1), ERROR_SUCCESS);
    }
};

TEST_P(BuildSweep, EveryRunGivesAConsistentInventoryOrNull) {
    const SweepFault &f = GetParam();
    PrimeLog();
    AskForRenumbering();
    Disks baseline(GetTarvexObjects());
    ASSERT_NE(baseline, nullptr);
    const std::vector<DISKINFO *> expected = Chain(baseline.get());
    ASSERT_EQ(expected.size(), 2u);

    unsigned n = 1;
    for (; n < kMaxSweep; ++n) {
        SCOPED_TRACE("fault at call " + std::to_string(n));
        AskForRenumbering();
        fault::Clear();
        Arm(f, n);
        Disks inventory(GetTarvexObjects());
        const bool fired = fault::Fired(f.fn) != 0;
        size_t next = 0; // the listed disks are a part of the expected ones, in order
        for (DISKINFO *disk : Chain(inventory.get())) {
            SCOPED_TRACE(disk->pszDiskName);
            while (next < expected.size() &&
                   std::string(expected[next]->pszDiskName) != disk->pszDiskName)
                ++next;
            ASSERT_LT(next, expected.size()) << "a disk out of order or unexpected";
            EXPECT_EQ(disk->hDisk, INVALID_HANDLE_VALUE);
            EXPECT_EQ(disk->bRenumber, 0u);
            EXPECT_EQ(disk->pNameBuffer != nullptr, disk == inventory.get());
            ExpectDiskWithin(disk, expected[next], f);
            ++next;
        }
        const unsigned opened =
            fault::Calls(Fn::CreateFileA) - (f.fn == Fn::CreateFileA ? fault::Fired(f.fn) : 0);
        EXPECT_EQ(fault::Calls(Fn::CloseHandle), opened) << "the build closes every disk it opened";
        if (!fired)
            break;
    }
    EXPECT_GT(n, 1u) << "the operation never made the call";
    EXPECT_LT(n, kMaxSweep);
}

INSTANTIATE_TEST_SUITE_P(Faults, BuildSweep, ::testing::ValuesIn(kFaults), FaultName);

} // namespace
} // namespace invtest
