// The partition layout scan: the slots it fills, every layout rule with its
// messages in order, drives placed where they can't be raw partitions, the
// layout buffer and its growth, and both sector sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "canned_answers.h"
#include "inventory_test_util.h"
#include "tobjplat/node/machine.h"

namespace invtest {
namespace {

namespace fault = tobjplat::fault;

using ScanTest = InventoryTest;

// The scan logs the number of layout entries, and the platform gives four for each partition
// table, empty ones included. A disk with n chained extended boot records therefore logs 4 * (n +
// 1), the 1 being the MBR: 8 for one logical drive, 12 for two, 16 for three.
std::string CountLine(int count) { return "The count = " + std::to_string(count) + "\n"; }
const std::string kSignatureLine = "The signature is 0x1234abcd\n";

class ScanSectorSize : public InventoryTest, public ::testing::WithParamInterface<uint32_t> {};

// Run on disk 2 and not on disk 0, so that a disk number left at zero would show in DiskNumber and
// in the device path. Slot k is filled from the table of drive k, so its number is k + 1: the
// extended partition in the MBR takes no number of its own.
TEST_P(ScanSectorSize, FillsOneSlotPerExtendedBootRecord) {
    const uint32_t ss = GetParam();
    std::vector<kit::Placed> placed;
    std::vector<kit::Logical> drives = RawDrives(3);
    // Only the outer two drives get a stamp. The bare one between them must come back with an
    // empty link name, which shows that no name is carried over from the slot before it.
    drives[0].stamp = "alpha";
    drives[2].stamp = "gamma";
    AddDisk(StandardImage(drives, ss, &placed), "disk2.img", 2);

    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive2", &slots);
    ASSERT_NE(slots, nullptr);
    // The scan hands back the array held by the disk record, not a second copy. Callers can reach
    // the slots either way, and the two must agree.
    EXPECT_EQ(slots, disk->pSlots);
    EXPECT_EQ(disk->nSlots, 3u);
    EXPECT_EQ(disk->nValidSlots, 3u);
    EXPECT_EQ(disk->dwSignature, kSignature);
    EXPECT_EQ(disk->bRenumber, 0u);
    EXPECT_NE(disk->hDisk, INVALID_HANDLE_VALUE) << "the scan leaves the disk open";
    const char *names[] = {"alpha", "", "gamma"};
    for (DWORD k = 0; k < 3; ++k) {
        SCOPED_TRACE("slot " + std::to_string(k));
        const PARTINFO &slot = slots[k];
        const ExpectedSlot expected = SlotOf(placed[k], ss);
        EXPECT_EQ(slot.StartingOffset.QuadPart, expected.starting_offset);
        EXPECT_EQ(slot.HiddenSectors, expected.hidden_sectors);
        EXPECT_EQ(slot.PartitionLength.QuadPart, expected.length);
        EXPECT_EQ(slot.PartitionNumber, k + 1);
        EXPECT_EQ(slot.DiskNumber, 2);
        EXPECT_EQ(slot.szDevicePath, "\\Device\\Harddisk2\\Partition" + std::to_string(k + 1));
        EXPECT_EQ(slot.bValid, 1u);
        EXPECT_STREQ(slot.szLinkName, names[k]);
        // The linked flag follows from the stamp alone: slots 0 and 2 have a name and are linked,
        // slot 1 has none and isn't.
        EXPECT_EQ(slot.bLinked, names[k][0] != '\0' ? 1u : 0u);
        EXPECT_STREQ(slot.szNewLinkName, "");
        EXPECT_STREQ(slot.szPrevLinkName, "");
        EXPECT_EQ(slot.nAliases, 0u);
        EXPECT_EQ(slot.bMark, 0u);
    }
    // The whole log is compared, so this also demands that raw, accepted drives add no message.
    // The count is 4 * (1 MBR + 3 EBRs) = 16.
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{CountLine(16), kSignatureLine}));
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, ScanSectorSize, ::testing::Values(512u, 4096u));

TEST_F(ScanTest, DiskWithOneExtendedBootRecordHasExactlySlotZero) {
    std::vector<kit::Placed> placed;
    AddDisk(StandardImage(RawDrives(1), 512, &placed), "disk0.img", 0);
    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive0", &slots);
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(disk->nSlots, 1u);
    // Entries 0 to 3 belong to the MBR, so the first EBR starts at entry 4. Comparing offsets
    // catches a scan that starts one table too early or too late, which the slot count alone would
    // not.
    EXPECT_EQ(slots[0].StartingOffset.QuadPart, SlotOf(placed[0], 512).starting_offset)
        << "slot 0 describes layout entry 4";
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{CountLine(8), kSignatureLine}));
}

// A layout, what the scan must log for it, the eligible partitions it counted
// (also when it fails later) and whether it succeeds.
struct LayoutCase {
    // Used as the suffix of the parameterized test's name, so it must be unique among the cases
    // and made of letters and digits only.
    std::string name;
    // A function and not a finished image, so that the disk is built inside the test that uses it
    // and not when the cases are registered.
    std::function<kit::Image()> make;
    std::vector<std::string> log;
    DWORD valid_slots;
    bool succeeds;
};

// Takes the image by value, so a temporary can be passed in and the changed copy comes back. The
// lba is the sector of the table to change, 0 being the MBR, and index is the entry within it,
// from 0 to 3.
kit::Image WithEntry(kit::Image image, uint64_t lba, int index, kit::TableEntry entry) {
    image.SetEntry(lba, index, entry);
    return image;
}

kit::Image Drives(std::vector<kit::Logical> drives, std::vector<kit::Placed> *placed = nullptr) {
    return StandardImage(drives, 512, placed);
}

// One drive of 64 sectors per type, chained in the order given. Drive k sits in the table that
// messages call k + 2, so the 0x83 in Types({6, 0x83}) is reported for table 3.
std::vector<kit::Logical> Types(std::initializer_list<uint8_t> types) {
    std::vector<kit::Logical> drives;
    for (uint8_t t : types)
        drives.push_back(kit::Logical{.type = t, .sectors = 64});
    return drives;
}

// Messages count tables from 1 with the MBR as the first, while the case names below count from 0:
// "NotAcceptedTypeInTable1" expects the text for table 2. The blank after the line break belongs
// to the logged text and has to stay, since logs are compared exactly.
const char kNotValidType2[] =
    "Error: The first extended partition entry in partition table 2 is not a valid logical "
    "drive type\n ";
const char kNotValidType4[] =
    "Error: The first extended partition entry in partition table 4 is not a valid logical "
    "drive type\n ";
const char kNotRecognized3[] =
    "Error: The first partition entry in partition table 3 is not a recognized partition\n ";

// Two raw drives behind an extended partition of type `type` in MBR entry 0.
kit::Image ExtendedOfType(uint8_t type) {
    kit::Image image(512, 0);
    image.Standard(RawDrives(2), kFirstSector, kGap, type);
    image.SetDiskSignature(kSignature);
    return image;
}

// Each case gives the complete log in order, so an extra message fails it just as a missing one
// does. The count of eligible partitions is given for failing scans too, because drives are
// counted as the tables are walked and the count is kept when a later table ends the scan.
std::vector<LayoutCase> LayoutCases() {
    std::vector<LayoutCase> cases;
    // One table means four entries, which is refused as too few. The count and the signature are
    // logged before that check, so they appear even for a disk with no chain at all.
    cases.push_back({"MasterBootRecordOnly",
                     [] {
                         kit::Image image(512, 256);
                         image.SetEntry(0, 0, {0, 0x83, 64, 128});
                         image.SetDiskSignature(kSignature);
                         return image;
                     },
                     {CountLine(4), kSignatureLine,
                      "Number of partitions (4) less than or equal to 4\n"},
                     0, false});
    // Even an empty table yields four entries, so the message says 4 and not 0. No signature was
    // set on this image, hence the 0x0.
    cases.push_back({"BlankDisk", [] { return kit::Image(512, 256); },
                     {CountLine(4), "The signature is 0x0\n",
                      "Number of partitions (4) less than or equal to 4\n"},
                     0, false});
    // The extended partition is moved to entry 1 and an unrecognized one put in its place. The
    // chain is still followed, giving 8 entries, but the scan insists on finding the extended
    // partition in entry 0. Types are logged in decimal: 0x83 is 131.
    cases.push_back({"FirstEntryNotExtended",
                     [] {
                         kit::Image image = Drives(RawDrives(1));
                         image.SetEntry(0, 1, image.GetEntry(0, 0));
                         image.SetEntry(0, 0, {0, 0x83, 8, 32});
                         return image;
                     },
                     {CountLine(8), kSignatureLine,
                      "Error: First Partition of the disk must be an extended disk\n",
                      "Found the partition: 131\n"},
                     0, false});
    // The layout request follows the chain behind type 0x0F, as the 12 entries show. It is the
    // scan that turns this type down, so the failure comes from the check of entry 0 and not from
    // the count.
    cases.push_back({"ExtendedOfType15",
                     [] { return ExtendedOfType(0x0F); },
                     {CountLine(12), kSignatureLine,
                      "Error: First Partition of the disk must be an extended disk\n",
                      "Found the partition: 15\n"},
                     0, false});
    // Each of the remaining MBR entries is tried with a different recognized type. The last one,
    // 0x0C, is logged as 12. Place and type are captured by value because the lambda runs long
    // after the loop has ended.
    for (int place = 1; place <= 3; ++place) {
        const uint8_t type = place == 1 ? 6 : place == 2 ? 7 : 0x0C;
        cases.push_back({"RecognizedPrimaryInEntry" + std::to_string(place),
                         [place, type] {
                             return WithEntry(Drives(RawDrives(1)), 0, place, {0, type, 8, 32});
                         },
                         {CountLine(8), kSignatureLine,
                          "Error: A recognized partition(" + std::to_string(type) +
                              ") has been found in the first partition table\n"},
                         0, false});
    }
    // No chain is read behind a second extended partition (nor behind Linux's
    // type 0x85, which the Linux kernel reads as one): its logical drives
    // could overlap the eligible ones unseen.
    for (int place = 1; place <= 3; ++place) {
        // The messages show these types in decimal: 5, 15 and 133. The count stays at 8, the MBR
        // and one EBR, which is how the test sees that nothing was read behind the second extended
        // partition.
        const uint8_t type = place == 1 ? 5 : place == 2 ? 0x0F : 0x85;
        cases.push_back({"SecondExtendedPartitionInEntry" + std::to_string(place),
                         [place, type] {
                             return WithEntry(Drives(RawDrives(1)), 0, place, {0, type, 8, 32});
                         },
                         {CountLine(8), kSignatureLine,
                          "Error: A second extended partition(" + std::to_string(type) +
                              ") has been found in the first partition table\n"},
                         0, false});
    }
    // Type 0x85 gets no chain read behind it, so only the four MBR entries are reported. The disk
    // fails on the count, before the type of entry 0 is looked at, unlike the type 0x0F case
    // above.
    cases.push_back({"LinuxExtendedPartitionAlone",
                     [] { return ExtendedOfType(0x85); },
                     {CountLine(4), kSignatureLine,
                      "Number of partitions (4) less than or equal to 4\n"},
                     0, false});
    // The 3rd and 4th entries of an EBR are not examined: garbage there (past
    // the disk, past the extended partition) leaves every drive eligible.
    cases.push_back({"GarbageInTheLastEntriesOfTheEbrs",
                     [] {
                         std::vector<kit::Placed> placed;
                         kit::Image image = Drives(RawDrives(3), &placed);
                         image.SetEntry(placed[0].ebr, 3, {0, 0x83, 0xFFFFFF00u, 10});
                         image.SetEntry(placed[1].ebr, 2, {0, 0x07, 4000000, 100});
                         // A type 5 entry would be a link if it stood in entry 1. In entry 2 it
                         // leads nowhere: the count stays at 16, the MBR and the three real EBRs.
                         image.SetEntry(placed[2].ebr, 2, {0, 0x05, 4000000, 100});
                         image.SetEntry(placed[2].ebr, 3, {0, 0x06, 0, 0xFFFFFFFFu});
                         return image;
                     },
                     {CountLine(16), kSignatureLine}, 3, true});
    // A link of length 0 leads on by its start like any other.
    cases.push_back({"LinkOfLengthZero",
                     [] {
                         std::vector<kit::Placed> placed;
                         kit::Image image = Drives(RawDrives(2), &placed);
                         // The link is read back and only its length cleared, so its start still
                         // points at the second EBR. The 12 entries show that this EBR was
                         // reached.
                         kit::TableEntry link = image.GetEntry(placed[0].ebr, 1);
                         link.size = 0;
                         image.SetEntry(placed[0].ebr, 1, link);
                         return image;
                     },
                     {CountLine(12), kSignatureLine}, 2, true});
    // An unrecognized type beside the extended partition is tolerated where a recognized one is
    // refused. Sectors 8 to 39 lie in front of the extended partition, which starts at sector 64,
    // so the entry overlaps no drive either.
    cases.push_back({"UnrecognizedPrimaryBesideTheExtendedOne",
                     [] { return WithEntry(Drives(RawDrives(1)), 0, 1, {0, 0x83, 8, 32}); },
                     {CountLine(8), kSignatureLine},
                     1, true});
    // With type 6 in the link entry the chain ends at the first EBR, hence 8 entries and not 12.
    // The drive of that EBR is counted before its link is checked, so one eligible partition is
    // recorded although the scan fails.
    cases.push_back({"LinkEntryOfAPartitionType",
                     [] {
                         std::vector<kit::Placed> placed;
                         kit::Image image = Drives(RawDrives(2), &placed);
                         kit::TableEntry link = image.GetEntry(placed[0].ebr, 1);
                         link.type = 6;
                         image.SetEntry(placed[0].ebr, 1, link);
                         return image;
                     },
                     {CountLine(8), kSignatureLine,
                      "Error: Second Partition entry of the disk must be an extended disk\n",
                      "Found the partition: 6\n"},
                     1, false});
    // From the second EBR on, an unrecognized drive ends the scan with a failure. The drive of the
    // first EBR had already been counted, which leaves 1.
    cases.push_back({"UnrecognizedDriveInTable2", [] { return Drives(Types({6, 0x83})); },
                     {CountLine(12), kSignatureLine, kNotRecognized3}, 1, false});
    // A cleared drive entry is treated like one of an unrecognized type. The link in front of it
    // is intact, so the table itself is still part of the layout.
    cases.push_back({"EmptyDriveEntryInTable2",
                     [] {
                         std::vector<kit::Placed> placed;
                         kit::Image image = Drives(RawDrives(2), &placed);
                         image.SetEntry(placed[1].ebr, 0, {});
                         return image;
                     },
                     {CountLine(12), kSignatureLine, kNotRecognized3}, 1, false});
    // The same type that fails the scan in a later table is skipped without a message in the first
    // EBR, and the drive behind it is still found. Compare the case of {6, 0x83} above.
    cases.push_back({"UnrecognizedDriveInTable1IsPassedOver",
                     [] { return Drives(Types({0x83, 6})); },
                     {CountLine(12), kSignatureLine}, 1, true});
    // The skipped drive is the only one, so nothing eligible is left and the scan fails. No
    // message tells why: the log ends with the signature.
    cases.push_back({"OnlyAnUnrecognizedDrive", [] { return Drives(Types({0x83})); },
                     {CountLine(8), kSignatureLine}, 0, false});
    // Type 7 is recognized but not accepted for a raw drive. That is logged, the slot is passed
    // over and the scan goes on, so the drive after it still makes the scan succeed.
    cases.push_back({"NotAcceptedTypeInTable1", [] { return Drives(Types({7, 6})); },
                     {CountLine(12), kSignatureLine, kNotValidType2}, 1, true});
    cases.push_back({"NotAcceptedTypeInTable3", [] { return Drives(Types({6, 6, 7})); },
                     {CountLine(16), kSignatureLine, kNotValidType4}, 2, true});
    // The message is that of the passed-over drive, which by itself doesn't fail a scan. The
    // failure here comes from ending with no eligible partition.
    cases.push_back({"OnlyANotAcceptedType", [] { return Drives(Types({7})); },
                     {CountLine(8), kSignatureLine, kNotValidType2}, 0, false});
    // Both drives pass the type check and are turned down for what they contain. The file system
    // found is logged for each, in table order, and the scan fails because none is left.
    cases.push_back({"OnlyFileSystems",
                     [] {
                         std::vector<kit::Logical> drives = RawDrives(2);
                         drives[0].fs = kit::FileSystem::Fat;
                         drives[1].fs = kit::FileSystem::Ntfs;
                         drives[0].boot_signature = drives[1].boot_signature = true;
                         return Drives(drives);
                     },
                     {CountLine(12), kSignatureLine,
                      "Partition contains a FAT(MSDOS) file system\n",
                      "Partition contains a NTFS file system\n"},
                     0, false});
    return cases;
}

class ScanLayoutRule : public InventoryTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ScanLayoutRule, LogsInOrderAndFailsOnlyWhereTheRuleSays) {
    const LayoutCase &c = GetParam();
    AddDisk(c.make(), "disk0.img", 0);
    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive0", &slots);
    // The record comes from opening the disk, so it must be there even when the scan fails. A
    // failed scan shows in the null slots pointer only.
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(LogTexts(), c.log);
    EXPECT_EQ(disk->nValidSlots, c.valid_slots);
    // Checked for failing cases too: the scan doesn't close the disk, so the handle remains the
    // caller's to deal with.
    EXPECT_NE(disk->hDisk, INVALID_HANDLE_VALUE);
    if (!c.succeeds) {
        EXPECT_EQ(slots, nullptr);
        EXPECT_EQ(disk->pSlots, nullptr) << "a failed scan leaves the record without slots";
        EXPECT_EQ(disk->nSlots, 0u);
    } else {
        ASSERT_NE(slots, nullptr);
        // The flags in the slots and the total in the record are kept separately, so they are
        // checked against each other.
        DWORD valid = 0;
        for (DWORD k = 0; k < disk->nSlots; ++k)
            valid += slots[k].bValid;
        EXPECT_EQ(valid, c.valid_slots);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, ScanLayoutRule, ::testing::ValuesIn(LayoutCases()),
                         [](const auto &info) { return info.param.name; });

// Counts the platform never reports (it gives four entries per table), from
// the stand-in answer.
struct CountCase {
    DWORD count;
    const char *message;
};

class ScanPartitionCount : public InventoryTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(ScanPartitionCount, UnusableCountFailsTheScan) {
    AddDisk(Drives(RawDrives(1)), "disk0.img", 0);
    Disks disk(QueryOpenPhysicalDisk("PhysicalDrive0"));
    ASSERT_NE(disk, nullptr);
    // The answer is put in place only after the disk was opened, so that it serves the scan's
    // layout request and nothing earlier. The signature is unlike that of the image, which shows
    // that the record was filled from this answer.
    CannedLayout answer(GetParam().count, 0xFEEDu);
    EXPECT_EQ(QueryDiskPartitions(disk.get()), nullptr);
    EXPECT_EQ(answer.answered(), 1u);
    EXPECT_EQ(disk->pSlots, nullptr);
    // The signature is stored before the count is judged, so it is kept even though the scan
    // fails.
    EXPECT_EQ(disk->dwSignature, 0xFEEDu);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{CountLine(static_cast<int>(GetParam().count)),
                                                    "The signature is 0xfeed\n",
                                                    GetParam().message}));
}

// Two checks in a fixed order: 0 and 3 are caught by the lower bound, although 3 is no multiple of
// 4 either, while 6 and 13 pass it and fail the second check.
INSTANTIATE_TEST_SUITE_P(
    Counts, ScanPartitionCount,
    ::testing::Values(CountCase{0, "Number of partitions (0) less than or equal to 4\n"},
                      CountCase{3, "Number of partitions (3) less than or equal to 4\n"},
                      CountCase{6, "The number of partitions (6) is not a multiple of 4\n"},
                      CountCase{13, "The number of partitions (13) is not a multiple of 4\n"}));

// The first three drives are each ineligible for a different reason: an unrecognized type, a type
// not accepted, and a file system on an accepted type. Their slots are filled all the same, so
// slot k keeps matching partition k + 1.
TEST_F(ScanTest, IneligibleSlotKeepsItsOffsetsNumberAndDevicePath) {
    std::vector<kit::Placed> placed;
    std::vector<kit::Logical> drives = Types({0x83, 7, 6});
    // Stamps on the two drives turned down by type, so that an empty link name below means the
    // stamp wasn't taken over, not that there was none.
    drives[0].stamp = drives[1].stamp = "ignored";
    drives[2].fs = kit::FileSystem::Ntfs;
    drives[2].boot_signature = true;
    // One raw drive at the end is needed for the scan to succeed. Without it there would be no
    // slot array to look at.
    drives.push_back(kit::Logical{.sectors = 64});
    AddDisk(Drives(drives, &placed), "disk5.img", 5);

    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive5", &slots);
    ASSERT_NE(slots, nullptr);
    ASSERT_EQ(disk->nSlots, 4u);
    for (DWORD k = 0; k < 3; ++k) {
        SCOPED_TRACE("slot " + std::to_string(k));
        const ExpectedSlot expected = SlotOf(placed[k], 512);
        EXPECT_EQ(slots[k].bValid, 0u);
        EXPECT_EQ(slots[k].bLinked, 0u);
        EXPECT_STREQ(slots[k].szLinkName, "") << "an ineligible slot reads no stamp";
        EXPECT_EQ(slots[k].StartingOffset.QuadPart, expected.starting_offset);
        EXPECT_EQ(slots[k].HiddenSectors, expected.hidden_sectors);
        EXPECT_EQ(slots[k].PartitionLength.QuadPart, expected.length);
        EXPECT_EQ(slots[k].PartitionNumber, k + 1);
        EXPECT_EQ(slots[k].DiskNumber, 5);
        EXPECT_EQ(slots[k].szDevicePath, "\\Device\\Harddisk5\\Partition" + std::to_string(k + 1));
    }
    EXPECT_EQ(slots[3].bValid, 1u);
    EXPECT_EQ(disk->nValidSlots, 1u);
}

// Three drives of the small standard layout (EBRs at sectors 64, 144, 224, the
// drives 16 sectors behind them, 64 sectors each), then a change of the case;
// the slots that must be eligible and the messages in table order.
struct PlacementCase {
    const char *name;
    std::function<void(kit::Image &)> change;
    // One flag per slot in chain order. The number of ones also tells how many drives may be read.
    std::vector<DWORD> valid;
    std::vector<std::string> messages;
};

// The table number counts the MBR as 1, so slot k is reported as table k + 2: the middle drive,
// slot 1, appears as table 3.
std::string Placement(int table, const char *what) {
    return "Error: The logical drive in partition table " + std::to_string(table) + " " + what +
           "\n";
}
const char kEmpty[] = "has a length of 0";
const char kCoversEbr[] = "covers an extended boot record";
const char kOverlaps[] = "overlaps another partition";

std::vector<PlacementCase> PlacementCases() {
    std::vector<PlacementCase> cases;
    cases.push_back({"DriveEndingRightBeforeTheNextEbr", [](kit::Image &) {}, {1, 1, 1}, {}});
    // The drive starts at offset 0 from its EBR and takes 80 sectors, 144 to 223. It covers its
    // own EBR at 144 but stops right before the next one at 224, so only this slot is lost.
    cases.push_back({"DriveStartingOnItsOwnEbr",
                     [](kit::Image &i) { i.SetEntry(144, 0, {0, 6, 0, 80}); },
                     {1, 0, 1},
                     {Placement(3, kCoversEbr)}});
    // One sector too long: 65 sectors from 80 end at 144, which is the next EBR. The second drive
    // starts at 160 and is left alone, so it stays eligible.
    cases.push_back({"DriveReachingIntoTheNextEbr",
                     [](kit::Image &i) { i.SetEntry(64, 0, {0, 6, 16, 65}); },
                     {0, 1, 1},
                     {Placement(2, kCoversEbr)}});
    // Sectors 80 to 179 take in the EBR at 144 and the start of the second drive at 160. The first
    // drive has both faults but gets one message, for the EBR; the second is reported for the
    // overlap.
    cases.push_back({"DriveCoveringTheNextEbrAndDrive",
                     [](kit::Image &i) { i.SetEntry(64, 0, {0, 6, 16, 100}); },
                     {0, 0, 1},
                     {Placement(2, kCoversEbr), Placement(3, kOverlaps)}});
    cases.push_back({"DriveOfLengthZero",
                     [](kit::Image &i) { i.SetEntry(144, 0, {0, 6, 16, 0}); },
                     {1, 0, 1},
                     {Placement(3, kEmpty)}});
    // The primary partition takes sectors 170 to 179, inside the second drive's 160 to 223. Its
    // type is unrecognized, so the MBR check lets it pass and only the overlap counts.
    cases.push_back({"PrimaryPartitionInsideADrive",
                     [](kit::Image &i) { i.SetEntry(0, 1, {0, 0x83, 170, 10}); },
                     {1, 0, 1},
                     {Placement(3, kOverlaps)}});
    // The second EBR at sector 65, its drive at 105-168 inside the first drive
    // (80-143), neither covering an EBR; the third EBR chained behind it.
    cases.push_back({"DrivesOverlappingEachOther",
                     [](kit::Image &i) {
                         // A link's start counts from the extended partition at sector 64, a
                         // drive's start from its own EBR. So the link of 1 leads to sector 65,
                         // the drive at 40 begins at 105, and the link of 160 leads back to the
                         // third EBR at 224.
                         i.SetEntry(64, 1, {0, 5, 1, 104});
                         i.SetEntry(65, 0, {0, 6, 40, 64});
                         i.SetEntry(65, 1, {0, 5, 160, 80});
                     },
                     {0, 0, 1},
                     {Placement(2, kOverlaps), Placement(3, kOverlaps)}});
    return cases;
}

class ScanDrivePlacement : public InventoryTest,
                           public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(ScanDrivePlacement, DriveThatSharesSectorsOrHasNoneIsNotEligible) {
    const PlacementCase &c = GetParam();
    for (uint32_t ss : {512u, 4096u}) {
        SCOPED_TRACE("sector size " + std::to_string(ss));
        kit::Image image = StandardImage(RawDrives(3), ss);
        c.change(image);
        // The log and the call counters run on through both sector sizes, so each round notes
        // where it starts and compares only what was added.
        const size_t lines = LogTexts().size();
        const unsigned reads = fault::Calls(Fn::ReadFile);

        PARTINFO *slots = nullptr;
        Disks disk = AddAndScan(image, &slots);
        ASSERT_NE(slots, nullptr);
        ASSERT_EQ(disk->nSlots, 3u);
        std::vector<DWORD> valid;
        for (DWORD k = 0; k < 3; ++k)
            valid.push_back(slots[k].bValid);
        EXPECT_EQ(valid, c.valid);
        std::vector<std::string> log = {CountLine(16), kSignatureLine};
        log.insert(log.end(), c.messages.begin(), c.messages.end());
        EXPECT_EQ(LogTextsFrom(lines), log);
        // An eligible drive costs two reads, one for its first sector and one for its stamp. With
        // flags {1, 0, 1} that makes 4, so a read of the misplaced drive would show.
        EXPECT_EQ(fault::Calls(Fn::ReadFile) - reads,
                  2u * static_cast<unsigned>(std::count(c.valid.begin(), c.valid.end(), 1u)))
            << "a drive passed over for its placement is not read";
        for (DWORD k = 0; k < 3; ++k) {
            EXPECT_GT(slots[k].StartingOffset.QuadPart, 0) << "every slot is filled all the same";
            EXPECT_NE(slots[k].PartitionNumber, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScanDrivePlacement, ::testing::ValuesIn(PlacementCases()),
                         [](const auto &info) { return std::string(info.param.name); });

class ScanAcceptedType : public InventoryTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(ScanAcceptedType, RawLogicalDriveOfTheTypeIsEligible) {
    AddDisk(Drives(Types({GetParam()})), "disk0.img", 0);
    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive0", &slots);
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(slots[0].bValid, 1u);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{CountLine(8), kSignatureLine}));
}

// The accepted types in decimal. Type 12 is on this list although the same type in the MBR fails
// the scan: there it is a primary partition, here a logical drive.
INSTANTIATE_TEST_SUITE_P(Types, ScanAcceptedType,
                         ::testing::Values(uint8_t{1}, uint8_t{4}, uint8_t{6}, uint8_t{11},
                                           uint8_t{12}, uint8_t{14}));

// 600 logical drives take 2,404 entries (76,936 bytes): the first 65,536-byte
// buffer is too small and the second, of 131,072 bytes, holds them.
TEST_F(ScanTest, LargeLayoutIsFetchedWithTheSecondBuffer) {
    kit::Image image(512, 0);
    // Drives of one sector with a gap of one keep the image small: EBRs and drives take turns, two
    // sectors per drive.
    image.Standard(RawDrives(600, 1), kFirstSector, 1);
    image.SetDiskSignature(kSignature);
    AddDisk(image, "disk0.img", 0);
    Disks disk(QueryOpenPhysicalDisk("PhysicalDrive0"));
    ASSERT_NE(disk, nullptr);
    // Taken after the open, so that only the scan's own requests are counted.
    const unsigned before = fault::Calls(Fn::DeviceIoControl);
    ASSERT_NE(QueryDiskPartitions(disk.get()), nullptr);
    EXPECT_EQ(fault::Calls(Fn::DeviceIoControl) - before, 2u) << "one refused request, one answered";
    EXPECT_EQ(disk->nSlots, 600u);
    EXPECT_EQ(disk->nValidSlots, 600u);
    EXPECT_EQ(disk->pSlots[599].PartitionNumber, 600u);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{CountLine(2404), kSignatureLine}));
}

// The layout request reads the MBR and every EBR; the probe then reads each
// drive's first sector from the disk and its stamp sector from what the layout
// request read: one disk read per examined sector, also when the layout took a
// second, larger buffer.
TEST_F(ScanTest, EachExaminedSectorIsReadFromTheDiskOnce) {
    int number = 0;
    // The small disk fits the first layout buffer and the large one needs the second. The expected
    // reads follow the same formula for both, so sectors fetched again for the retry would show.
    for (const DWORD drives : {3u, 600u}) {
        SCOPED_TRACE(std::to_string(drives) + " drives");
        const std::string name = "PhysicalDrive" + std::to_string(number);
        kit::Image image(512, 0);
        std::vector<kit::Logical> raw = RawDrives(drives, 1);
        raw[1].stamp = "beta";
        image.Standard(raw, kFirstSector, 1);
        image.SetDiskSignature(kSignature);
        AddDisk(image, "disk" + std::to_string(number) + ".img", number);
        number += 1;
        Disks disk(QueryOpenPhysicalDisk(name.c_str()));
        ASSERT_NE(disk, nullptr);
        const unsigned reads = fault::Calls(Fn::ReadFile);
        const unsigned disk_reads = fault::Calls(Fn::DiskRead);
        ASSERT_NE(QueryDiskPartitions(disk.get()), nullptr);
        EXPECT_EQ(disk->nValidSlots, drives);
        EXPECT_STREQ(disk->pSlots[1].szLinkName, "beta");
        // Two read calls per drive are made by the probe, but only one of them gets through to the
        // disk. The stamp lies in the EBR, which the layout request has already read.
        EXPECT_EQ(fault::Calls(Fn::ReadFile) - reads, 2 * drives);
        // One read for the MBR, one per EBR and one per drive's first sector: 7 for three drives,
        // 1,201 for six hundred.
        EXPECT_EQ(fault::Calls(Fn::DiskRead) - disk_reads, 1 + 2 * drives);
    }
}

// A system that keeps answering "buffer too small" makes the buffer grow in
// steps of 65,536 bytes up to 16 MiB (256 requests), and no further.
TEST_F(ScanTest, LayoutBufferGrowthIsBounded) {
    AddDisk(Drives(RawDrives(1)), "disk0.img", 0);
    Disks disk(QueryOpenPhysicalDisk("PhysicalDrive0"));
    ASSERT_NE(disk, nullptr);
    const unsigned before = fault::Calls(Fn::DeviceIoControl);
    // Fails the scan's first layout request and all after it, so only the scan's own limit can end
    // the growth.
    fault::FailCall(Fn::DeviceIoControl, before + 1, ERROR_INSUFFICIENT_BUFFER, Mode::FromThenOn);
    EXPECT_EQ(QueryDiskPartitions(disk.get()), nullptr);
    EXPECT_EQ(fault::Calls(Fn::DeviceIoControl) - before, 256u);
    // The refusals on the way are not logged one by one. The limit gives a single message, and no
    // count or signature, as no layout was ever received.
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{"Error: The drive layout is larger than 16777216 bytes\n"}));
    EXPECT_EQ(disk->pSlots, nullptr);
}

TEST_F(ScanTest, LayoutRequestFailureLogsTheErrorCode) {
    AddDisk(Drives(RawDrives(1)), "disk0.img", 0);
    Disks disk(QueryOpenPhysicalDisk("PhysicalDrive0"));
    ASSERT_NE(disk, nullptr);
    // The fault hits one request only, so a second try would be answered. The null result
    // therefore shows that, unlike a buffer that is too small, this error is not retried.
    fault::FailCall(Fn::DeviceIoControl, fault::Calls(Fn::DeviceIoControl) + 1, ERROR_IO_DEVICE);
    EXPECT_EQ(QueryDiskPartitions(disk.get()), nullptr);
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{"Error in deviceIOControl call 1117, for disk \n"}));
    EXPECT_EQ(disk->nSlots, 0u);
}

// Allocation n after the disk was opened, and what the scan logs when it fails:
// 1 the first layout buffer, 2 the larger one (for a 600-drive layout).
struct AllocationCase {
    const char *name;
    size_t drives;
    // Counted from the opened disk, so allocations made by the open don't shift it. The larger
    // buffer is asked for only when the first was too small, hence the 600 drives for case 2.
    unsigned nth;
};

class ScanLayoutAllocation : public InventoryTest,
                             public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(ScanLayoutAllocation, FailureLogsAndFailsTheScan) {
    kit::Image image(512, 0);
    image.Standard(RawDrives(GetParam().drives, 1), kFirstSector, 1);
    AddDisk(image, "disk0.img", 0);
    Disks disk(QueryOpenPhysicalDisk("PhysicalDrive0"));
    ASSERT_NE(disk, nullptr);
    const unsigned requests = fault::Calls(Fn::DeviceIoControl);
    fault::FailCall(Fn::HeapAlloc, fault::Calls(Fn::HeapAlloc) + GetParam().nth,
                    ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(QueryDiskPartitions(disk.get()), nullptr);
    EXPECT_EQ(fault::Fired(Fn::HeapAlloc), 1u);
    // Each buffer is allocated before the request that fills it. Losing the first leaves no
    // request at all; losing the second leaves the one that was refused for size.
    EXPECT_EQ(fault::Calls(Fn::DeviceIoControl) - requests, GetParam().nth - 1);
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{"Error in allocation of DRIVE_LAYOUT_STRUCTURE\n"}));
}

INSTANTIATE_TEST_SUITE_P(Buffers, ScanLayoutAllocation,
                         ::testing::Values(AllocationCase{"First", 1, 1},
                                           AllocationCase{"Larger", 600, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// Allocation n of the scan fails after the layout buffer was made: 2 the slot
// array (no message of its own), 3 the storage of the drive placements.
struct StorageCase {
    const char *name;
    unsigned nth;
    const char *message; // null: none
};

class ScanStorageAllocation : public InventoryTest,
                              public ::testing::WithParamInterface<StorageCase> {};

// Both failures fall between reading the layout and probing the drives. The count and the
// signature are thus already logged, while the record must end without slots, even in the case
// where the slot array itself had been allocated.
TEST_P(ScanStorageAllocation, FailureFailsTheScanBeforeAnyDriveIsRead) {
    const StorageCase &c = GetParam();
    const std::string primed = PrimeLog();
    AddDisk(Drives(RawDrives(2)), "disk0.img", 0);
    Disks disk(QueryOpenPhysicalDisk("PhysicalDrive0"));
    ASSERT_NE(disk, nullptr);
    fault::FailCall(Fn::HeapAlloc, fault::Calls(Fn::HeapAlloc) + c.nth, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(QueryDiskPartitions(disk.get()), nullptr);
    EXPECT_EQ(fault::Fired(Fn::HeapAlloc), 1u);
    EXPECT_EQ(disk->pSlots, nullptr);
    EXPECT_EQ(disk->nSlots, 0u);
    EXPECT_EQ(disk->dwSignature, kSignature) << "the signature was stored before the failure";
    EXPECT_EQ(fault::Calls(Fn::ReadFile), 0u) << "no drive was probed";
    std::vector<std::string> log = {primed, CountLine(12), kSignatureLine};
    // A failed slot array adds no line, so the log ends with the signature. Only the failed
    // placements are reported.
    if (c.message != nullptr)
        log.push_back(c.message);
    EXPECT_EQ(LogTexts(), log);
}

INSTANTIATE_TEST_SUITE_P(
    Storage, ScanStorageAllocation,
    ::testing::Values(StorageCase{"SlotArray", 2, nullptr},
                      StorageCase{"DrivePlacements", 3,
                                  "Error in allocation of the logical drive placements\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ScanTest, ScanReadsButNeverWrites) {
    std::vector<kit::Logical> drives = RawDrives(2);
    drives[1].stamp = "kept";
    kit::Image image = Drives(drives);
    AddDisk(image, "disk0.img", 0);
    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive0", &slots);
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(fault::Calls(Fn::WriteFile), 0u);
    // Compares the whole image file with the bytes it was built from, the stamp included, and so
    // would catch a change made by some way other than WriteFile.
    EXPECT_EQ(kit::ReadFile(ImagePath("disk0.img")), image.bytes());
}

} // namespace
} // namespace invtest
