// Renumbering: a disk with unusable partition numbers is rewritten, scanned
// again and listed once; the rewrite's messages per kind of entry; rewrites the
// system refuses; a disk left out when a rewrite can't help or after the bound
// on rounds; and ResetPartitionInfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "canned_answers.h"
#include "inventory/inventory_private.h"
#include "inventory_test_util.h"
#include "tobjplat/node/machine.h"

namespace invtest {
namespace {

namespace fault = tobjplat::fault;

using RenumberTest = InventoryTest;

const std::string kSetTrue = "Set drive return true\n";

size_t CountOf(const std::vector<std::string> &texts, const std::string &text) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// The bytes in front of the partition table of a sector: boot code and stamp.
std::vector<uint8_t> Head(const std::string &path, uint64_t lba) {
    std::vector<uint8_t> sector = kit::ReadSector(path, 512, lba);
    sector.resize(446);
    return sector;
}

// Entry -> number overrides that make a two-drive disk ask for renumbering.
struct OverrideCase {
    const char *name;
    uint32_t entry;
    uint32_t number;
};

class RenumberOverride : public InventoryTest, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(RenumberOverride, DiskIsRewrittenScannedAgainAndListedOnceWithFreshNumbers) {
    std::vector<kit::Placed> placed;
    std::vector<kit::Logical> drives = RawDrives(2);
    drives[0].stamp = "first";
    drives[1].stamp = "second";
    AddDisk(StandardImage(drives, 512, &placed), "disk0.img", 0);
    const std::string path = ImagePath("disk0.img");
    const std::vector<uint8_t> mbr = Head(path, 0);
    const std::vector<uint8_t> ebr0 = Head(path, placed[0].ebr);
    const std::vector<uint8_t> ebr1 = Head(path, placed[1].ebr);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(0, GetParam().entry, GetParam().number),
              ERROR_SUCCESS);

    Disks inventory(GetTarvexObjects());
    ASSERT_NE(inventory, nullptr);
    ASSERT_EQ(Chain(inventory.get()).size(), 1u);
    const DISKINFO *disk = inventory.get();
    EXPECT_EQ(disk->bRenumber, 0u);
    ASSERT_EQ(disk->nSlots, 2u);
    EXPECT_EQ(disk->pSlots[0].PartitionNumber, 1u);
    EXPECT_EQ(disk->pSlots[1].PartitionNumber, 2u);
    EXPECT_STREQ(disk->pSlots[1].szDevicePath, "\\Device\\Harddisk0\\Partition2");
    EXPECT_STREQ(disk->pSlots[0].szLinkName, "first");
    EXPECT_STREQ(disk->pSlots[1].szLinkName, "second");

    const std::vector<std::string> log = LogTexts();
    EXPECT_EQ(CountOf(log, kSetTrue), 1u);
    EXPECT_EQ(CountOf(log, "The count = 12\n"), 3u) << "scan, rewrite, scan again";
    EXPECT_EQ(log.back(), "The signature is 0x1234abcd\n");
    EXPECT_EQ(Head(path, 0), mbr);
    EXPECT_EQ(Head(path, placed[0].ebr), ebr0) << "the stamps survive the rewrite";
    EXPECT_EQ(Head(path, placed[1].ebr), ebr1);
}

INSTANTIATE_TEST_SUITE_P(Numbers, RenumberOverride,
                         ::testing::Values(OverrideCase{"Duplicate", 8, 1},
                                           OverrideCase{"Zero", 4, 0},
                                           OverrideCase{"Above1000", 8, 1001}),
                         [](const auto &info) { return std::string(info.param.name); });

// The layout: an extended partition (entry 0), an unrecognized primary (1), two
// empty entries, then two EBRs with a raw logical drive each, linked by a type 5
// entry. Entry 8 numbered like entry 4 asks for the rewrite.
TEST_F(RenumberTest, RewriteLogsEachKindOfEntryInLayoutOrder) {
    kit::Image image = StandardImage(RawDrives(2));
    image.SetEntry(0, 1, {0, 0x83, 8, 32});
    AddDisk(image, "disk0.img", 0);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(0, 8, 2), ERROR_SUCCESS);

    Disks inventory(GetTarvexObjects());
    ASSERT_NE(inventory, nullptr);
    EXPECT_EQ(inventory->pSlots[1].PartitionNumber, 3u);
    const std::vector<std::string> scan = {"The count = 12\n", "The signature is 0x1234abcd\n"};
    std::vector<std::string> expected = scan;
    const std::vector<std::string> rewrite = {
        "The number of bytes = 392\n",
        "The count = 12\n",
        "The signature is 0x1234abcd\n",
        "---------Extended Partition------------\n",
        "Partition Starting offset: 32768\n",
        "Partition Hidden sectors : 64\n",
        "Partition Length of partition is  81920\n",
        "---> Partition number 1 is NOT recognized\n",
        "---> Partition number 2 is recognized\n",
        "Partition number: 2\n",
        "Partition type:   6\n",
        "Partition Starting offset: 40960\n",
        "Partition Hidden sectors : 16\n",
        "Partition Length of partition is  32768\n",
        "---------Extended Partition------------\n",
        "Partition Starting offset: 73728\n",
        "Partition Hidden sectors : 80\n",
        "Partition Length of partition is  40960\n",
        "---> Partition number 2 is recognized\n",
        "Partition number: 2\n",
        "Partition type:   6\n",
        "Partition Starting offset: 81920\n",
        "Partition Hidden sectors : 16\n",
        "Partition Length of partition is  32768\n",
        kSetTrue};
    expected.insert(expected.end(), rewrite.begin(), rewrite.end());
    expected.insert(expected.end(), scan.begin(), scan.end());
    EXPECT_EQ(LogTexts(), expected);
}

// A refused step of the rewrite is logged and the disk gets another round.
struct RefusalCase {
    const char *name;
    unsigned nth; // device request of the first round: geometry, layout, read, set
    DWORD error;
    const char *message;
    size_t count_lines; // one per scan and per layout read of a rewrite
};

class RenumberRefusedOnce : public InventoryTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RenumberRefusedOnce, DiskIsRewrittenInTheNextRound) {
    AddDisk(StandardImage(RawDrives(2)), "disk0.img", 0);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(0, 8, 1), ERROR_SUCCESS);
    fault::FailCall(Fn::DeviceIoControl, GetParam().nth, GetParam().error);
    Disks inventory(GetTarvexObjects());
    ASSERT_NE(inventory, nullptr);
    EXPECT_EQ(fault::Fired(Fn::DeviceIoControl), 1u);
    EXPECT_EQ(inventory->pSlots[1].PartitionNumber, 2u);
    const std::vector<std::string> log = LogTexts();
    EXPECT_EQ(CountOf(log, GetParam().message), 1u);
    EXPECT_EQ(CountOf(log, kSetTrue), 1u);
    EXPECT_EQ(CountOf(log, "The count = 12\n"), GetParam().count_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RenumberRefusedOnce,
    ::testing::Values(RefusalCase{"LayoutRead", 3, ERROR_IO_DEVICE,
                                  "Get drive Layout returned error = 1117\n", 4},
                      RefusalCase{"LayoutSet", 4, ERROR_ACCESS_DENIED,
                                  "Set drive return error = 5\n", 5}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RenumberTest, SystemRefusingFromThenOnEndsTheBuild) {
    AddDisk(StandardImage(RawDrives(2)), "disk0.img", 0);
    AddDisk(StandardImage(RawDrives(1)), "disk1.img", 1);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(0, 8, 1), ERROR_SUCCESS);
    fault::FailCall(Fn::DeviceIoControl, 4, ERROR_ACCESS_DENIED, Mode::FromThenOn);
    EXPECT_EQ(GetTarvexObjects(), nullptr);
    EXPECT_LE(fault::Calls(Fn::DeviceIoControl), 6u);
    const std::vector<std::string> log = LogTexts();
    EXPECT_EQ(CountOf(log, "Set drive return error = 5\n"), 1u);
    EXPECT_EQ(CountOf(log, "Error in IO Control call for disk PhysicalDrive0 (Error 5)\n"), 1u);
    EXPECT_EQ(CountOf(log, "Error in IO Control call for disk PhysicalDrive1 (Error 5)\n"), 1u);
}

kit::Image ThousandAndOneDrives() {
    kit::Image image(512, 0);
    image.Standard(RawDrives(1001, 1), kFirstSector, 1);
    return image;
}

const std::string kUnchanged =
    "Disk PhysicalDrive0 left out: the rewrite left its unusable partition numbers as they were\n";

// Numbers above 1000 come back after every rewrite: 1,001 logical drives. The
// first rewrite gives the same numbers as before, so the disk is left out at
// once; the next disk is listed.
TEST_F(RenumberTest, DiskWhoseRewriteLeavesTheNumbersAsTheyWereIsLeftOutAtOnce) {
    AddDisk(ThousandAndOneDrives(), "disk0.img", 0);
    AddDisk(StandardImage(RawDrives(1)), "disk1.img", 1);

    Disks inventory(GetTarvexObjects());
    ASSERT_NE(inventory, nullptr);
    ASSERT_EQ(Chain(inventory.get()).size(), 1u);
    EXPECT_STREQ(inventory->pszDiskName, "PhysicalDrive1");
    const std::vector<std::string> log = LogTexts();
    EXPECT_EQ(CountOf(log, kSetTrue), 1u);
    EXPECT_EQ(CountOf(log, kUnchanged), 1u);
    EXPECT_EQ(CountOf(log, "The count = 4008\n"), 3u) << "two scans and one rewrite";
    EXPECT_LT(log.size(), 20000u) << "no round of rewrites that cannot help";
}

// A first rewrite that changes the numbers (the node's own number 0 becomes 1)
// leaves 1001 unusable: the second rewrite changes nothing and ends the rounds.
TEST_F(RenumberTest, DiskIsLeftOutOnceARewriteChangesNothingMore) {
    AddDisk(ThousandAndOneDrives(), "disk0.img", 0);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(0, 4, 0), ERROR_SUCCESS);

    EXPECT_EQ(GetTarvexObjects(), nullptr);
    const std::vector<std::string> log = LogTexts();
    EXPECT_EQ(CountOf(log, kSetTrue), 2u);
    EXPECT_EQ(CountOf(log, kUnchanged), 1u);
    EXPECT_EQ(CountOf(log, "The count = 4008\n"), 5u) << "three scans and two rewrites";
}

// A system that never takes the rewrite leaves the numbers as they were, but
// each round may be the one it takes: three refused rewrites, then the disk is
// left out.
TEST_F(RenumberTest, DiskWhoseRewriteIsAlwaysRefusedIsLeftOutAfterThreeRewrites) {
    AddDisk(StandardImage(RawDrives(2)), "disk0.img", 0);
    AddDisk(StandardImage(RawDrives(1)), "disk1.img", 1);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(0, 8, 1), ERROR_SUCCESS);
    RefusedLayoutSet refusal(ERROR_ACCESS_DENIED);

    Disks inventory(GetTarvexObjects());
    ASSERT_NE(inventory, nullptr);
    ASSERT_EQ(Chain(inventory.get()).size(), 1u);
    EXPECT_STREQ(inventory->pszDiskName, "PhysicalDrive1");
    EXPECT_EQ(refusal.refused(), 3u);
    const std::vector<std::string> log = LogTexts();
    EXPECT_EQ(CountOf(log, "Set drive return error = 5\n"), 3u);
    EXPECT_EQ(CountOf(log, "Disk PhysicalDrive0 left out: partition numbers still unusable after "
                           "3 rewrites\n"),
              1u);
    EXPECT_EQ(CountOf(log, kUnchanged), 0u);
}

TEST_F(RenumberTest, RewriteOfAClosedDiskGivesZeroAndTouchesNothing) {
    DISKINFO disk{};
    disk.hDisk = INVALID_HANDLE_VALUE;
    disk.nSlots = 1;
    EXPECT_EQ(RewriteDriveLayout(&disk), 0);
    EXPECT_EQ(fault::Calls(Fn::DeviceIoControl), 0u);
    EXPECT_EQ(fault::Calls(Fn::HeapAlloc), 0u);
    EXPECT_FALSE(Log().Exists());
}

TEST_F(RenumberTest, RewriteWithoutItsBufferLogsAndTouchesNothing) {
    AddDisk(StandardImage(RawDrives(1)), "disk0.img", 0);
    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive0", &slots);
    ASSERT_NE(slots, nullptr);
    const unsigned requests = fault::Calls(Fn::DeviceIoControl);
    fault::FailCall(Fn::HeapAlloc, fault::Calls(Fn::HeapAlloc) + 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(RewriteDriveLayout(disk.get()), 0);
    EXPECT_EQ(fault::Calls(Fn::DeviceIoControl), requests);
    EXPECT_EQ(LogTexts().back(), "Error in allocation of DRIVE_LAYOUT_STRUCTURE\n");
}

// Every table is handed back marked for rewriting: CHS bytes spoiled on disk
// after the scan are written anew from the layout in the MBR and in each EBR,
// while the bytes in front of the tables (the stamps) stay.
TEST_F(RenumberTest, RewriteHasEveryPartitionTableWrittenAnew) {
    std::vector<kit::Placed> placed;
    std::vector<kit::Logical> drives = RawDrives(2);
    drives[0].stamp = "kept_a";
    drives[1].stamp = "kept_b";
    kit::Image image = StandardImage(drives, 512, &placed);
    AddDisk(image, "disk0.img", 0);
    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive0", &slots);
    ASSERT_NE(slots, nullptr);
    const std::vector<uint64_t> tables = {0, placed[0].ebr, placed[1].ebr};
    for (uint64_t lba : tables)
        std::memset(image.sector(lba) + 446 + 1, 0x11, 3); // CHS start of entry 0
    image.Save(ImagePath("disk0.img"));
    const std::string path = ImagePath("disk0.img");
    std::vector<std::vector<uint8_t>> heads;
    for (uint64_t lba : tables)
        heads.push_back(Head(path, lba));

    EXPECT_EQ(RewriteDriveLayout(disk.get()), 1);
    for (size_t t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE("table " + std::to_string(t));
        const std::vector<uint8_t> sector = kit::ReadSector(path, 512, tables[t]);
        EXPECT_NE(std::vector<uint8_t>(sector.begin() + 447, sector.begin() + 450),
                  std::vector<uint8_t>(3, 0x11));
        EXPECT_EQ(Head(path, tables[t]), heads[t]);
        EXPECT_EQ(sector[510], 0x55);
        EXPECT_EQ(sector[511], 0xAA);
    }
}

// The rewrite buffer has room for the scanned layout and 33 entries more: a
// disk scanned with one EBR takes a layout of nine EBRs (32 entries more), not
// one of ten (36 more).
class RewriteGrownLayout : public InventoryTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(RewriteGrownLayout, FitsOnlyWithinTheRoomOfTheBuffer) {
    const size_t drives = GetParam();
    // Both layouts on a disk of the same size, room enough for ten drives.
    const auto image = [](size_t count) {
        kit::Image i(512, kFirstSector + 10 * (kGap + 64));
        i.Standard(RawDrives(count), kFirstSector, kGap);
        return i;
    };
    AddDisk(image(1), "disk0.img", 0);
    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive0", &slots);
    ASSERT_NE(slots, nullptr);
    image(drives).Save(ImagePath("disk0.img"));

    const int result = RewriteDriveLayout(disk.get());
    if (drives <= 9) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(LogTexts().back(), kSetTrue);
        EXPECT_NE(Log().Find("The count = " + std::to_string(4 * (drives + 1)) + "\n"), -1);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(LogTexts().back(), "Get drive Layout returned error = 122\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, RewriteGrownLayout, ::testing::Values(size_t{9}, size_t{10}));

using ResetTest = InventoryTest;

TEST_F(ResetTest, NoDiskGivesZero) {
    EXPECT_EQ(ResetPartitionInfo(), 0);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Error obtaining physical drives\n"}));
}

TEST_F(ResetTest, RewritesEveryDiskOfTheInventory) {
    AddDisk(StandardImage(RawDrives(2)), "disk0.img", 0);
    AddDisk(StandardImage(RawDrives(1)), "disk1.img", 1);
    AddDisk(kit::Image(512, 128), "disk2.img", 2); // not in the inventory
    // Usable numbers that only a rewrite gives back as 1 and 2.
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(0, 4, 7), ERROR_SUCCESS);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(0, 8, 9), ERROR_SUCCESS);

    EXPECT_EQ(ResetPartitionInfo(), 1);
    EXPECT_EQ(CountOf(LogTexts(), kSetTrue), 2u);
    Disks inventory(GetTarvexObjects());
    ASSERT_NE(inventory, nullptr);
    EXPECT_EQ(inventory->pSlots[0].PartitionNumber, 1u);
    EXPECT_EQ(inventory->pSlots[1].PartitionNumber, 2u);
    EXPECT_EQ(fault::Calls(Fn::CreateFileA), fault::Calls(Fn::CloseHandle))
        << "every disk reopened was closed again";
}

TEST_F(ResetTest, DiskThatAskedForRenumberingIsRewrittenInTheBuildAndAgain) {
    AddDisk(StandardImage(RawDrives(2)), "disk0.img", 0);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(0, 8, 1), ERROR_SUCCESS);
    EXPECT_EQ(ResetPartitionInfo(), 1);
    EXPECT_EQ(CountOf(LogTexts(), kSetTrue), 2u);
}

// A disk left out for numbers that renumbering can't make usable makes the
// result 0; the disk of the inventory is rewritten all the same.
TEST_F(ResetTest, DiskLeftOutForUnusableNumbersGivesZero) {
    AddDisk(ThousandAndOneDrives(), "disk0.img", 0);
    AddDisk(StandardImage(RawDrives(1)), "disk1.img", 1);
    EXPECT_EQ(ResetPartitionInfo(), 0);
    const std::vector<std::string> log = LogTexts();
    EXPECT_EQ(CountOf(log, kUnchanged), 1u);
    EXPECT_EQ(CountOf(log, kSetTrue), 2u) << "the rewrite in the build, and that of disk 1";
}

TEST_F(ResetTest, DiskWhoseRewritesAreRefusedGivesZero) {
    AddDisk(StandardImage(RawDrives(1)), "disk0.img", 0);
    AddDisk(StandardImage(RawDrives(2)), "disk1.img", 1);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(1, 8, 1), ERROR_SUCCESS);
    RefusedLayoutSet refusal(ERROR_ACCESS_DENIED);
    EXPECT_EQ(ResetPartitionInfo(), 0);
    EXPECT_EQ(refusal.refused(), 4u) << "three rounds for disk 1, then disk 0's rewrite";
}

// A failure on one disk makes the result 0; the other disk is still rewritten.
struct ResetFailureCase {
    const char *name;
    Fn fn;
    unsigned nth; // the build takes one open and two device requests per disk
    DWORD error;
    const char *message;
};

class ResetFailure : public InventoryTest, public ::testing::WithParamInterface<ResetFailureCase> {};

TEST_P(ResetFailure, GivesZeroAndGoesOnWithTheOtherDisks) {
    const ResetFailureCase &c = GetParam();
    AddDisk(StandardImage(RawDrives(1)), "disk0.img", 0);
    AddDisk(StandardImage(RawDrives(1)), "disk1.img", 1);
    fault::FailCall(c.fn, c.nth, c.error);
    EXPECT_EQ(ResetPartitionInfo(), 0);
    EXPECT_EQ(fault::Fired(c.fn), 1u);
    const std::vector<std::string> log = LogTexts();
    EXPECT_EQ(CountOf(log, c.message), 1u);
    EXPECT_EQ(CountOf(log, kSetTrue), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ResetFailure,
    ::testing::Values(ResetFailureCase{"Reopen", Fn::CreateFileA, 3, ERROR_SHARING_VIOLATION,
                                       "Error opening physical disk PhysicalDrive0 (Error 32)\n"},
                      ResetFailureCase{"Rewrite", Fn::DeviceIoControl, 6, ERROR_ACCESS_DENIED,
                                       "Set drive return error = 5\n"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace invtest
