// IOCTL_DISK_SET_DRIVE_LAYOUT: the tables are rewritten from the layout, the
// signature with the MBR, every other byte of their sectors is kept, overrides
// are dropped, every layout the parser gives is taken, and a layout the disk
// cannot hold or that would not read back changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "disk_access.h"
#include "formats/layout_codec.h"
#include "base/limits.h"
#include "kit/machine_test.h"
#include "tobjplat/node/machine.h"

namespace {

using plat_test::DriveLayout;
using plat_test::GetLayout;
using plat_test::OpenDisk;
using plat_test::SetLayout;

// Bytes 1-3 and 5-7 of an entry: its CHS addresses, which a rewrite computes.
bool IsChsByte(size_t offset_in_sector) {
    // The table is four entries of 16 bytes, at 446 to 509. The mark at 510 and 511 lies outside
    // it, so a change there counts as a difference.
    if (offset_in_sector < 446 || offset_in_sector >= 510)
        return false;
    // Folds the four entries onto one. Offset 451 gives field 5, a CHS byte, while 450 gives field
    // 4, the type, which a plain rewrite must keep.
    const size_t field = (offset_in_sector - 446) % 16;
    return (field >= 1 && field <= 3) || (field >= 5 && field <= 7);
}

// Tests change the disk through handle_ and check the result in the file at path_, so a byte that
// the layout calls do not report is seen too.
class LayoutWrite : public kit::MachineTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    uint32_t ss() const { return GetParam(); }

    // Standard layout of three logical drives with stamps, boot code in the MBR
    // and filler in every byte of the table sectors that is not a table.
    void SetUp() override {
        // The base class goes first, since the image path and the disk are set up through it.
        kit::MachineTest::SetUp();
        kit::Image image(ss(), 2048);
        placed_ = image.Standard({{6, 256, kit::FileSystem::None, false, "alpha"},
                                  {6, 256, kit::FileSystem::None, false, "beta"},
                                  {6, 256}},
                                 64, 64);
        // EBRs at 64, 384 and 704, with the MBR in front: the sectors a rewrite may touch.
        tables_ = {0, placed_[0].ebr, placed_[1].ebr, placed_[2].ebr};
        for (uint64_t lba : tables_) {
            uint8_t *s = image.sector(lba);
            // In an EBR the filler begins at 136 so that it leaves the stamp in front of it alone.
            // It ends before 440, where the disk signature is stored. Adding the sector number
            // makes the filler differ between the four sectors, so contents written to the wrong
            // one would show.
            for (size_t i = (lba == 0 ? 0 : 136); i < 440; ++i)
                s[i] = static_cast<uint8_t>(i * 13 + lba);
            // Runs only for sectors larger than 512 bytes, whose tail behind the mark must survive
            // a rewrite as well.
            for (size_t i = 512; i + 2 < ss(); ++i)
                s[i] = static_cast<uint8_t>(i * 5 + lba);
        }
        image.SetDiskSignature(0x0BADCAFE);
        path_ = ImagePath("disk.img");
        disk_ = AddDisk(image, "disk.img");
        handle_ = OpenDisk(disk_);
        ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
    }

    void TearDown() override {
        // Closed before the base class tears down its part. A test that replaces handle_ must
        // leave an open handle here.
        CloseHandle(handle_);
        kit::MachineTest::TearDown();
    }

    // Reads through the test's own handle, so it also shows what a write on that handle left
    // behind.
    DriveLayout Layout() {
        DriveLayout layout;
        DWORD error = 0;
        EXPECT_TRUE(GetLayout(handle_, &layout, &error)) << error;
        return layout;
    }

    // Works on a copy. The caller's entries stay unmarked, as a read returns them, and can be
    // compared with a later read byte for byte.
    static std::vector<PARTITION_INFORMATION>
    AllMarked(std::vector<PARTITION_INFORMATION> entries) {
        for (PARTITION_INFORMATION &e : entries)
            e.RewritePartition = TRUE;
        return entries;
    }

    // Changes the tables of the disk file behind the open handle.
    void Tamper(const std::function<void(kit::Image &)> &change) {
        // Goes around the handle, so the next Layout() has to come from the file. The tests that
        // use this first assert that the changed entry is visible; otherwise the rewrite would
        // prove nothing about it.
        kit::Image image = kit::Image::Load(path_, ss());
        change(image);
        image.Save(path_);
    }

    // Reads the layout, writes it back with every entry marked, and expects
    // the same layout and no byte changed but the CHS fields of the tables.
    void ExpectRewriteKeepsAllButChs() {
        // The whole file is compared, not just the tables, so a stray write into a drive or a gap
        // is found as well.
        const std::vector<uint8_t> before = kit::ReadFile(path_);
        const DriveLayout read = Layout();
        DWORD error = 0;
        ASSERT_TRUE(SetLayout(handle_, read.signature, AllMarked(read.entries), &error)) << error;

        const std::vector<uint8_t> after = kit::ReadFile(path_);
        ASSERT_EQ(after.size(), before.size());
        size_t differing = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            if (before[i] == after[i])
                continue;
            // Byte i belongs to sector i / ss() at offset i % ss(). A difference is allowed only
            // if that sector holds a table and the offset is a CHS byte.
            const uint64_t lba = i / ss();
            const bool table_sector =
                std::find(tables_.begin(), tables_.end(), lba) != tables_.end();
            EXPECT_TRUE(table_sector && IsChsByte(i % ss()))
                << "byte " << i << " of sector " << lba;
            ++differing;
        }
        EXPECT_GT(differing, 0u) << "the kit writes no CHS values, the rewrite does";

        const DriveLayout again = Layout();
        ASSERT_EQ(again.count, read.count);
        EXPECT_EQ(again.signature, 0x0BADCAFEu);
        // Covers numbers, hidden sectors and flags too. It works because read.entries was never
        // marked; a set RewritePartition would make the two differ.
        EXPECT_EQ(std::memcmp(again.entries.data(), read.entries.data(),
                              sizeof(PARTITION_INFORMATION) * read.count),
                  0);
    }

    std::vector<kit::Placed> placed_;
    std::vector<uint64_t> tables_;
    std::string path_;
    int disk_ = -1;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST_P(LayoutWrite, RewriteOfTheReadLayoutKeepsEveryByteButTheChsFields) {
    ExpectRewriteKeepsAllButChs();
}

// The parser follows the first extended MBR entry; the writer places the chain
// by the same entry, so such a disk can be renumbered.
TEST_P(LayoutWrite, SecondExtendedMbrEntryIsWrittenBack) {
    // Slot 2 gets a second extended entry at 1100, behind the partition [64, 1024), with no EBR
    // there. A writer that took the last extended entry would look for the chain in the wrong
    // place.
    Tamper([](kit::Image &image) { image.SetEntry(0, 2, {0, 0x0F, 1100, 100}); });
    ASSERT_EQ(Layout().entries[2].PartitionType, 0x0F);
    ExpectRewriteKeepsAllButChs();
}

// A link is used by its start only: one whose size runs past the extended
// partition reads and is written back with that size.
TEST_P(LayoutWrite, LinkRunningPastTheExtendedPartitionIsWrittenBack) {
    const uint64_t ebr = placed_[0].ebr;
    Tamper([ebr](kit::Image &image) {
        kit::TableEntry link = image.GetEntry(ebr, 1);
        // 5000 sectors run past the extended partition's end at 1024 and even past the disk's
        // 2048, while the start, which places the next EBR, stays valid.
        link.size = 5000;
        image.SetEntry(ebr, 1, link);
    });
    ASSERT_EQ(Layout().entries[5].PartitionLength.QuadPart, 5000LL * ss());
    ExpectRewriteKeepsAllButChs();
}

TEST_P(LayoutWrite, SignatureIsWrittenWithTheMbr) {
    const DriveLayout read = Layout();
    DWORD error = 0;
    ASSERT_TRUE(SetLayout(handle_, 0x600DF00D, AllMarked(read.entries), &error)) << error;
    const std::vector<uint8_t> mbr = kit::ReadSector(path_, ss(), 0);
    // The signature is stored in little-endian order at offset 440.
    const uint8_t stored[4] = {0x0D, 0xF0, 0x0D, 0x60};
    EXPECT_EQ(std::memcmp(mbr.data() + 440, stored, 4), 0);
    EXPECT_EQ(Layout().signature, 0x600DF00Du);
}

// The signature lives in the MBR and goes to disk when the MBR does.
TEST_P(LayoutWrite, SignatureStaysWhenTheMbrIsNotRewritten) {
    const std::vector<uint8_t> mbr = kit::ReadSector(path_, ss(), 0);
    std::vector<PARTITION_INFORMATION> entries = Layout().entries;
    // Entry 4 belongs to table 1, the first EBR, so the MBR is not due for writing. The call
    // succeeds all the same, and the new signature it carries has no effect.
    entries[4].RewritePartition = TRUE;
    DWORD error = 0;
    ASSERT_TRUE(SetLayout(handle_, 0x600DF00D, entries, &error)) << error;
    EXPECT_EQ(kit::ReadSector(path_, ss(), 0), mbr);
    EXPECT_EQ(Layout().signature, 0x0BADCAFEu);
}

TEST_P(LayoutWrite, ChangedTypeIsWrittenAndTheStampSurvives) {
    const std::vector<uint8_t> stamp_before = kit::ReadSector(path_, ss(), placed_[1].ebr);
    std::vector<PARTITION_INFORMATION> entries = Layout().entries;
    // First slot of table 2, the EBR at 384, whose sector carries the stamp named beta.
    entries[8].PartitionType = 0x0B;
    DWORD error = 0;
    ASSERT_TRUE(SetLayout(handle_, 0x0BADCAFE, AllMarked(entries), &error)) << error;

    const std::vector<uint8_t> stamp_after = kit::ReadSector(path_, ss(), placed_[1].ebr);
    EXPECT_EQ(std::memcmp(stamp_after.data(), "TVXLINKbeta", 11), 0);
    // Everything in front of the table must be the old bytes, stamp and filler alike.
    EXPECT_TRUE(std::equal(stamp_after.begin(), stamp_after.begin() + 446, stamp_before.begin()));
    // With 512-byte sectors this range is empty; with 4096 it covers the tail behind the mark.
    EXPECT_TRUE(
        std::equal(stamp_after.begin() + 512, stamp_after.end(), stamp_before.begin() + 512));
    EXPECT_EQ(stamp_after[446 + 4], 0x0B);
    EXPECT_EQ(Layout().entries[8].PartitionType, 0x0B);
}

TEST_P(LayoutWrite, OnlyTablesWithAnEntryMarkedAreWritten) {
    const std::vector<uint8_t> mbr = kit::ReadSector(path_, ss(), 0);
    const std::vector<uint8_t> first_ebr = kit::ReadSector(path_, ss(), placed_[0].ebr);
    std::vector<PARTITION_INFORMATION> entries = Layout().entries;
    entries[4].PartitionType = 0x0B; // table 1, not marked
    entries[8].PartitionType = 0x0B; // table 2, marked through an empty entry
    // Entry 11 is the last slot of table 2, as 11 / 4 is 2. One mark anywhere in the four slots
    // writes the whole table, including the type changed in entry 8.
    entries[11].RewritePartition = TRUE;
    DWORD error = 0;
    ASSERT_TRUE(SetLayout(handle_, 0x0BADCAFE, entries, &error)) << error;
    // The unmarked change to entry 4 is dropped without an error: the call succeeds and the first
    // EBR stays as it was.
    EXPECT_EQ(kit::ReadSector(path_, ss(), 0), mbr);
    EXPECT_EQ(kit::ReadSector(path_, ss(), placed_[0].ebr), first_ebr);
    EXPECT_EQ(kit::ReadSector(path_, ss(), placed_[1].ebr)[446 + 4], 0x0B);
}

TEST_P(LayoutWrite, RewriteDropsTheOverridesOfThatDiskOnly) {
    kit::Image other(ss(), 2048);
    other.Standard({{6, 256}}, 64, 64);
    const int other_disk = AddDisk(other, "other.img");
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(disk_, 4, 77), ERROR_SUCCESS);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(other_disk, 4, 55), ERROR_SUCCESS);
    // The layout that is written back carries the number 77, yet the next read says 1. A table
    // entry on disk has no field for a number, so once the override is gone the drive is counted
    // again.
    const DriveLayout read = Layout();
    ASSERT_EQ(read.entries[4].PartitionNumber, 77u);
    DWORD error = 0;
    ASSERT_TRUE(SetLayout(handle_, read.signature, AllMarked(read.entries), &error)) << error;
    EXPECT_EQ(Layout().entries[4].PartitionNumber, 1u);

    // The same index on another disk keeps its override, which shows that they are dropped by disk
    // and not by entry index.
    const HANDLE h = OpenDisk(other_disk);
    DriveLayout kept;
    ASSERT_TRUE(GetLayout(h, &kept, &error));
    EXPECT_EQ(kept.entries[4].PartitionNumber, 55u);
    CloseHandle(h);
}

// One way to spoil a layout that would otherwise be accepted. The change gets the sector size
// because offsets in a layout are bytes while the cases are stated in sectors; why must match the
// codec's text exactly.
struct Refusal {
    const char *name;
    std::function<void(std::vector<PARTITION_INFORMATION> &, uint32_t ss)> change;
    const char *why;
};

PARTITION_INFORMATION Entry(uint8_t type, uint64_t start, uint64_t sectors, uint32_t ss,
                            bool boot = false) {
    // Number and hidden sectors stay 0, since a read works them out from the tables. The set
    // RewritePartition means that placing such an entry also marks its table.
    PARTITION_INFORMATION e{};
    e.PartitionType = type;
    e.StartingOffset.QuadPart = static_cast<LONGLONG>(start * ss);
    e.PartitionLength.QuadPart = static_cast<LONGLONG>(sectors * ss);
    e.BootIndicator = boot;
    e.RewritePartition = TRUE;
    return e;
}

// The read layout has the extended partition [64, 1024) in entry 0, EBRs at
// 64, 384 and 704 (links in entries 5 and 9), logical drives in 4, 8 and 12;
// the disk has 2048 sectors. Entry 13 is the last table's free link place.
const Refusal kRefusals[] = {
    {"NoEntries", [](auto &e, uint32_t) { e.clear(); },
     "the entry count is not a non-zero multiple of four"},
    {"CountNotAMultipleOfFour", [](auto &e, uint32_t) { e.resize(e.size() - 2); },
     "the entry count is not a non-zero multiple of four"},
    {"OffsetOffASectorBoundary",
     [](auto &e, uint32_t ss) { e[8].StartingOffset.QuadPart += ss / 2; },
     "an entry is not on sector boundaries"},
    {"LengthOffASectorBoundary",
     [](auto &e, uint32_t ss) { e[4].PartitionLength.QuadPart -= ss / 2; },
     "an entry is not on sector boundaries"},
    {"NegativeOffset",
     [](auto &e, uint32_t ss) {
         e[3] = Entry(0x83, 0, 1, ss);
         // Set afterwards because Entry takes an unsigned start. The value is still a multiple of
         // the sector size, so it is the sign alone that makes the offset invalid.
         e[3].StartingOffset.QuadPart = -static_cast<LONGLONG>(ss);
     },
     "an entry is not on sector boundaries"},
    {"MbrEntryBeyondTheDisk", [](auto &e, uint32_t ss) { e[3] = Entry(0x83, 2000, 100, ss); },
     "an MBR entry lies outside the disk"},
    {"EmptyExtendedPartition", [](auto &e, uint32_t) { e[0].PartitionLength.QuadPart = 0; },
     "an EBR lies outside the extended partition"},
    {"ExtendedPartitionAtTheMbr", [](auto &e, uint32_t ss) { e[0] = Entry(5, 0, 1024, ss); },
     "an EBR is met twice: the chain loops"},
    {"EbrBeyondTheDisk", [](auto &e, uint32_t ss) { e[5] = Entry(5, 2048, 0, ss); },
     "an EBR lies outside the disk"},
    {"EbrOutsideTheExtendedPartition", [](auto &e, uint32_t ss) { e[5] = Entry(5, 1500, 0, ss); },
     "an EBR lies outside the extended partition"},
    {"TableThatNoLinkPlaces", [](auto &e, uint32_t) { e[5] = PARTITION_INFORMATION{}; },
     "a table is placed by no extended entry"},
    {"TwoTablesInOneSector", [](auto &e, uint32_t ss) { e[9] = Entry(5, 64, 1, ss); },
     "an EBR is met twice: the chain loops"},
    // The parser checks where the last link leads before it reads there.
    {"LastLinkBackToAnEarlierEbr", [](auto &e, uint32_t ss) { e[13] = Entry(5, 384, 320, ss); },
     "an EBR is met twice: the chain loops"},
    {"LastLinkOutsideTheExtendedPartition",
     [](auto &e, uint32_t ss) { e[13] = Entry(5, 1500, 10, ss); },
     "an EBR lies outside the extended partition"},
    {"LastLinkBeyondTheDisk", [](auto &e, uint32_t ss) { e[13] = Entry(5, 4096, 10, ss); },
     "an EBR lies outside the disk"},
    {"LogicalDriveBeforeItsEbr",
     [](auto &e, uint32_t) { e[8].StartingOffset = e[4].StartingOffset; },
     "an entry does not fit the fields of its table"},
    {"LogicalDriveOutsideTheExtendedPartition",
     [](auto &e, uint32_t ss) { e[12].StartingOffset.QuadPart = 1300LL * ss; },
     "an EBR entry lies outside the extended partition"},
    {"LogicalDriveBeyondTheDisk",
     [](auto &e, uint32_t ss) { e[4].PartitionLength.QuadPart = 2048LL * ss; },
     "an EBR entry lies outside the extended partition"},
};

class LayoutRefusal : public LayoutWrite {
protected:
    // Expects the caller to have set the override 9 on entry 4. The drive's own number is 1, so a
    // 9 in the read at the end proves that the override survived the refused write. The handle
    // needs only to be readable.
    void ExpectRefusedAndUnchanged(const std::vector<PARTITION_INFORMATION> &entries,
                                   DWORD expected) {
        const std::vector<uint8_t> before = kit::ReadFile(path_);
        DWORD error = 0;
        EXPECT_FALSE(SetLayout(handle_, 0x0BADCAFE, entries, &error));
        EXPECT_EQ(error, expected);
        EXPECT_EQ(kit::ReadFile(path_), before) << "a refused layout changes nothing";
        EXPECT_EQ(Layout().entries[4].PartitionNumber, 9u) << "and keeps the overrides";
    }
};

TEST_P(LayoutRefusal, LayoutTheDiskCannotHoldChangesNothing) {
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(disk_, 4, 9), ERROR_SUCCESS);
    // Every entry is marked so that no case passes merely because its table was not due for
    // writing.
    const std::vector<PARTITION_INFORMATION> read = AllMarked(Layout().entries);
    for (const Refusal &r : kRefusals) {
        SCOPED_TRACE(r.name);
        // Takes a fresh copy of the read layout, so one case's damage does not carry over into the
        // next.
        tobjplat::layout::Layout layout{0x0BADCAFE, read};
        r.change(layout.entries, ss());
        // The codec names the guard that fired, so no case passes by a neighbour.
        kit::Image image = kit::Image::Load(path_, ss());
        // The codec runs on an image loaded into memory, and the disk file stays as it was for the
        // check through the handle that follows.
        plat_test::ImageDisk disk(image);
        const tobjplat::layout::Outcome outcome = tobjplat::layout::Write(disk, {255, 63}, layout);
        EXPECT_EQ(outcome.error, ERROR_INVALID_PARAMETER);
        EXPECT_STREQ(outcome.why, r.why);
        // The same layout goes through the control code, which reports an error code but not the
        // reason.
        ExpectRefusedAndUnchanged(layout.entries, ERROR_INVALID_PARAMETER);
    }
}

TEST_P(LayoutRefusal, InputShorterThanItsCountIsRefused) {
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(disk_, 4, 9), ERROR_SUCCESS);
    const std::vector<PARTITION_INFORMATION> entries = AllMarked(Layout().entries);
    // Built by hand as 8 + 32 * 16 = 520 bytes: the count at 0, the signature at 4 left as 0, and
    // the entries from 8.
    std::vector<uint8_t> buffer(8 + 32 * entries.size());
    const DWORD count = static_cast<DWORD>(entries.size());
    std::memcpy(buffer.data(), &count, 4);
    std::memcpy(buffer.data() + 8, entries.data(), 32 * entries.size());
    const std::vector<uint8_t> before = kit::ReadFile(path_);
    // 519 bytes cut the last entry short, 7 do not even hold the 8 bytes before the entries, and 0
    // is no input at all.
    for (DWORD size : {static_cast<DWORD>(buffer.size() - 1), 7u, 0u}) {
        DWORD returned = 0;
        EXPECT_FALSE(DeviceIoControl(handle_, IOCTL_DISK_SET_DRIVE_LAYOUT, buffer.data(), size,
                                     nullptr, 0, &returned, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << size;
    }
    EXPECT_EQ(kit::ReadFile(path_), before);
}

TEST_P(LayoutRefusal, ReadOnlyHandleIsDeniedTheRewrite) {
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(disk_, 4, 9), ERROR_SUCCESS);
    const std::vector<PARTITION_INFORMATION> entries = AllMarked(Layout().entries);
    // The entries were read beforehand and form a layout the disk accepts, so the missing write
    // access is the only cause for refusal. The new handle goes into handle_ so that TearDown
    // closes it.
    CloseHandle(handle_);
    handle_ = OpenDisk(disk_, GENERIC_READ);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
    ExpectRefusedAndUnchanged(entries, ERROR_ACCESS_DENIED);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, LayoutWrite, ::testing::Values(512u, 4096u));
// Parameters belong to a suite and are not inherited, so the derived fixture needs its own
// instantiation for its tests to run.
INSTANTIATE_TEST_SUITE_P(SectorSizes, LayoutRefusal, ::testing::Values(512u, 4096u));

class LayoutFromScratch : public kit::MachineTest {};

// A blank disk of geometry 16 x 10 gets a whole layout; util-linux reads it back.
TEST_F(LayoutFromScratch, NewTablesCarryLbaAndChsFieldsThatToolsRead) {
    const std::string path = ImagePath("blank.img");
    kit::Image(512, 1).Save(path);
    ASSERT_EQ(truncate(path.c_str(), 200000LL * 512), 0);
    // MachineAddDisk fills in config.number, which is what the disk is opened by.
    tobjplat::DiskConfig config;
    config.path = path;
    // 16 tracks of 10 sectors make 160 sectors to a cylinder, a geometry small enough for cylinder
    // 1024 to lie within the disk's 200,000 sectors.
    config.tracks_per_cylinder = 16;
    config.sectors_per_track = 10;
    ASSERT_EQ(tobjplat::MachineAddDisk(&config), ERROR_SUCCESS);
    const HANDLE h = OpenDisk(config.number);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    // Three tables: the MBR, the EBR at 1000 that entry 1 places, and the EBR at 7000 that entry 5
    // places. Slots not set below stay empty.
    std::vector<PARTITION_INFORMATION> entries(12);
    entries[0] = Entry(0x83, 48034, 100, 512, true); // CHS 300/3/5 .. 300/13/4
    entries[1] = Entry(0x05, 1000, 20000, 512);
    entries[2] = Entry(0x0C, 163840, 1000, 512); // cylinder 1024: beyond CHS
    entries[4] = Entry(0x06, 1100, 5000, 512);
    entries[5] = Entry(0x05, 7000, 8000, 512);
    entries[8] = Entry(0x07, 7100, 5000, 512);
    DWORD error = 0;
    ASSERT_TRUE(SetLayout(h, 0x5EED1234, entries, &error)) << error;

    const std::vector<uint8_t> mbr = kit::ReadSector(path, 512, 0);
    // Sector 48034 is 300 * 160 + 34, hence head 3 and sector 5. Cylinder 300 is 0x12C: the low
    // byte 0x2C stands alone, and the upper bits go on top of the sector, 0x40 + 5 = 0x45. The
    // last sector, 48133, gives 13, 0x44, 0x2C in the same way. 0xBBA2 is 48034 again as the LBA
    // start, followed by the size, 100.
    const uint8_t first[16] = {0x80, 3,    0x45, 0x2C, 0x83, 13, 0x44, 0x2C,
                               0xA2, 0xBB, 0,    0,    100,  0,  0,    0};
    EXPECT_EQ(std::memcmp(mbr.data() + 446, first, 16), 0);
    // A cylinder past 1023 does not fit the 10 bits of the field, so both addresses hold head 254,
    // sector 63, cylinder 1023, whatever the disk's geometry is.
    const uint8_t beyond[8] = {0, 254, 0xFF, 0xFF, 0x0C, 254, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(mbr.data() + 446 + 32, beyond, 8), 0);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    const std::vector<uint8_t> ebr = kit::ReadSector(path, 512, 7000);
    EXPECT_EQ(ebr[446 + 4], 0x07);
    EXPECT_EQ(ebr[446 + 8], 100) << "logical drive counted from its EBR";

    std::vector<kit::ToolPartition> parts;
    uint32_t label_id = 0;
    ASSERT_TRUE(kit::ReadPartitionsWithTool(path, &parts, 512, &label_id));
    EXPECT_EQ(label_id, 0x5EED1234u);
    // MBR entries first, then the logical drives, with starts from the beginning of the disk.
    // Links between EBRs are no partitions, so five remain.
    const struct {
        uint64_t start;
        uint64_t size;
        uint8_t type;
    } expected[] = {{48034, 100, 0x83},
                    {1000, 20000, 0x05},
                    {163840, 1000, 0x0C},
                    {1100, 5000, 0x06},
                    {7100, 5000, 0x07}};
    ASSERT_EQ(parts.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(parts[i].start, expected[i].start) << i;
        EXPECT_EQ(parts[i].size, expected[i].size) << i;
        EXPECT_EQ(parts[i].type, expected[i].type) << i;
    }

    DriveLayout read;
    ASSERT_TRUE(GetLayout(h, &read, &error));
    ASSERT_EQ(read.count, 12u);
    // Entry left the hidden sectors at 0, so these come from the tables: the drive at 1100 counts
    // from its EBR at 1000, and the link to 7000 from the extended partition at 1000.
    EXPECT_EQ(read.entries[4].HiddenSectors, 100u);
    EXPECT_EQ(read.entries[5].HiddenSectors, 6000u);
    EXPECT_EQ(read.entries[8].StartingOffset.QuadPart, 7100LL * 512);
    // The primaries at 48034 and 163840 take 1 and 2, the drive at 1100 takes 3, and the extended
    // entries take none.
    EXPECT_EQ(read.entries[8].PartitionNumber, 4u);
    CloseHandle(h);
}

// Entry fields are 32 bits: a start at sector 2^32 - 1 fits, one at 2^32 does not.
TEST(LayoutFields, StartsBeyondThirtyTwoBitsAreRefusedBeforeAnyWrite) {
    const tobjplat::layout::Chs geometry{255, 63};
    // With 2^33 sectors both starts lie well inside the disk, so its size cannot be what refuses
    // the second one.
    plat_test::SparseDisk disk(512, 1ull << 33);
    tobjplat::layout::Layout layout;
    layout.entries.resize(4);
    layout.entries[0] = Entry(0x83, 0xFFFFFFFFull, 1, 512);
    tobjplat::layout::Outcome fits = tobjplat::layout::Write(disk, geometry, layout);
    EXPECT_EQ(fits.error, ERROR_SUCCESS) << fits.why;

    // A fresh disk, so that written() counts nothing from the accepted write above.
    plat_test::SparseDisk untouched(512, 1ull << 33);
    // Cut to 32 bits this start would become 0, the MBR itself, so it has to be refused and not
    // shortened.
    layout.entries[0] = Entry(0x83, 1ull << 32, 1, 512);
    const tobjplat::layout::Outcome refused = tobjplat::layout::Write(untouched, geometry, layout);
    EXPECT_EQ(refused.error, ERROR_INVALID_PARAMETER);
    EXPECT_STREQ(refused.why, "an entry does not fit the fields of its table");
    EXPECT_EQ(untouched.written(), 0u);
}

// An image in memory as a disk that notes the sectors written to it and, once,
// lets another writer change a sector just before the codec reads it.
class WatchedDisk : public plat_test::ImageDisk {
public:
    explicit WatchedDisk(kit::Image &image) : ImageDisk(image), image_(image) {}
    DWORD Read(uint64_t lba, uint8_t *sector) override {
        if (before_read_ && lba == before_read_lba_)
            std::exchange(before_read_, nullptr)(image_);
        return ImageDisk::Read(lba, sector);
    }
    DWORD Write(uint64_t lba, const uint8_t *sector) override {
        written_.push_back(lba);
        return ImageDisk::Write(lba, sector);
    }
    void BeforeRead(uint64_t lba, std::function<void(kit::Image &)> change) {
        before_read_lba_ = lba;
        before_read_ = std::move(change);
    }
    std::vector<uint64_t> TakeWritten() { return std::exchange(written_, {}); }

private:
    kit::Image &image_;
    std::vector<uint64_t> written_;
    uint64_t before_read_lba_ = 0;
    std::function<void(kit::Image &)> before_read_;
};

// Three stamped drives whose tables were written once by the codec, so that
// they hold its CHS fields; the layout read back, every entry marked.
class LayoutRewriteInPlace : public ::testing::Test {
protected:
    void SetUp() override {
        placed_ = image_.Standard({{6, 256, kit::FileSystem::None, false, "alpha"},
                                   {6, 256, kit::FileSystem::None, false, "beta"},
                                   {6, 256, kit::FileSystem::None, false, "gamma"}},
                                  64, 64);
        image_.SetDiskSignature(0x0BADCAFE);
        ASSERT_EQ(tobjplat::layout::Parse(disk_, &layout_).error, ERROR_SUCCESS);
        layout_.signature = 0x0BADCAFE;
        for (PARTITION_INFORMATION &e : layout_.entries)
            e.RewritePartition = TRUE;
        ASSERT_EQ(Write().error, ERROR_SUCCESS);
        ASSERT_EQ(disk_.TakeWritten().size(), 4u) << "the kit writes no CHS fields, the codec does";
    }
    tobjplat::layout::Outcome Write() { return tobjplat::layout::Write(disk_, {255, 63}, layout_); }

    kit::Image image_{512, 2048};
    WatchedDisk disk_{image_};
    std::vector<kit::Placed> placed_;
    tobjplat::layout::Layout layout_;
};

// A renumbering hands back the layout it read: no number on the disk changes,
// so no sector is written, and no stamp written meanwhile can be lost.
TEST_F(LayoutRewriteInPlace, LayoutAlreadyOnTheDiskWritesNoSector) {
    const std::vector<uint8_t> before = image_.bytes();
    ASSERT_EQ(Write().error, ERROR_SUCCESS);
    EXPECT_TRUE(disk_.TakeWritten().empty());
    EXPECT_EQ(image_.bytes(), before);
}

TEST_F(LayoutRewriteInPlace, OnlyTheSectorWhoseTableChangesIsWritten) {
    layout_.entries[8].PartitionType = 0x0B;
    ASSERT_EQ(Write().error, ERROR_SUCCESS);
    EXPECT_EQ(disk_.TakeWritten(), std::vector<uint64_t>{placed_[1].ebr});
    EXPECT_EQ(image_.sector(placed_[1].ebr)[446 + 4], 0x0B);
}

// Another node stamps the sector after this one read the layout, up to the
// moment the codec reads the sector for its write: the new stamp stays.
TEST_F(LayoutRewriteInPlace, StampWrittenJustBeforeTheSectorIsReadSurvives) {
    const uint64_t ebr = placed_[1].ebr;
    layout_.entries[8].PartitionType = 0x0B;
    disk_.BeforeRead(ebr, [ebr](kit::Image &image) { image.SetStamp(ebr, "stamped-meanwhile"); });
    ASSERT_EQ(Write().error, ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(image_.sector(ebr), "TVXLINKstamped-meanwhile", 24), 0);
    EXPECT_EQ(image_.sector(ebr)[446 + 4], 0x0B);
}

// A new signature alone rewrites the MBR, and there bytes 440-443 alone.
TEST_F(LayoutRewriteInPlace, NewSignatureChangesOnlyItsBytes) {
    const std::vector<uint8_t> before = image_.bytes();
    layout_.signature = 0x600DF00D;
    ASSERT_EQ(Write().error, ERROR_SUCCESS);
    EXPECT_EQ(disk_.TakeWritten(), std::vector<uint64_t>{0});
    for (size_t i = 0; i < before.size(); ++i) {
        if (i < 440 || i > 443) {
            ASSERT_EQ(image_.bytes()[i], before[i]) << "byte " << i;
        }
    }
    const uint8_t stored[4] = {0x0D, 0xF0, 0x0D, 0x60};
    EXPECT_EQ(std::memcmp(image_.sector(0) + 440, stored, 4), 0);
}

// A disk too small for one sector reads as a blank disk but takes no layout.
TEST(LayoutFields, DiskWithoutSectorsTakesNoLayout) {
    plat_test::SparseDisk disk(512, 0);
    tobjplat::layout::Layout layout;
    ASSERT_EQ(tobjplat::layout::Parse(disk, &layout).error, ERROR_SUCCESS);
    EXPECT_EQ(layout.entries.size(), 4u);
    // Marked so that the MBR is due for writing; there is no sector to put it in.
    for (PARTITION_INFORMATION &e : layout.entries)
        e.RewritePartition = TRUE;
    const tobjplat::layout::Outcome refused = tobjplat::layout::Write(disk, {255, 63}, layout);
    EXPECT_EQ(refused.error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(disk.written(), 0u);
}

// The writer takes as many EBRs as the parser reads back, and not one more.
TEST(LayoutFields, ChainAtTheLimitIsWrittenAndOneMoreRefused) {
    const uint32_t limit = tobjplat::limits::kMaxChainedEbrs;
    // The last EBR of the image lacks the mark, so the chain reads as `limit`
    // EBRs whose last link leads to it.
    kit::Image image = plat_test::DenseChain(512, limit + 1);
    // EBR k, counted from 0, lies at 1 + 2 * k, and the chain has limit + 1 of them.
    const uint64_t last_ebr = 1 + 2 * uint64_t{limit};
    image.SetBootSignature(last_ebr, false);
    plat_test::ImageDisk disk(image);
    tobjplat::layout::Layout layout;
    ASSERT_EQ(tobjplat::layout::Parse(disk, &layout).error, ERROR_SUCCESS);
    // The unmarked EBR adds no table, so these are the MBR and limit EBRs.
    ASSERT_EQ(layout.entries.size(), 4u * (limit + 1));
    for (PARTITION_INFORMATION &e : layout.entries)
        e.RewritePartition = TRUE;
    const tobjplat::layout::Outcome at_limit = tobjplat::layout::Write(disk, {255, 63}, layout);
    EXPECT_EQ(at_limit.error, ERROR_SUCCESS) << at_limit.why;

    // Taken after the accepted write, which changed the image, so the comparison at the end
    // concerns the refused one alone.
    const std::vector<uint8_t> before = image.bytes();
    // The last link already leads to last_ebr, so the added table has its place and its drive lies
    // right behind it. Only the length of the chain is left to object to.
    layout.entries.push_back(Entry(6, last_ebr + 1, 1, 512));
    // Three empty entries complete the table; otherwise the count would not be a multiple of four
    // and that check would refuse the layout for the wrong reason.
    layout.entries.resize(layout.entries.size() + 3);
    const tobjplat::layout::Outcome refused = tobjplat::layout::Write(disk, {255, 63}, layout);
    EXPECT_EQ(refused.error, ERROR_INVALID_PARAMETER);
    EXPECT_STREQ(refused.why, "the EBR chain is longer than the limit");
    EXPECT_EQ(image.bytes(), before);
}

} // namespace
