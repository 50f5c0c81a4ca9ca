// The probe of a logical drive: the boot record mark at byte 510 of every
// sector size, file-system detection on its first sector, the link stamp of its
// stamp sector, failed and short reads, and the rules that make a disk ask for
// renumbering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "canned_answers.h"
#include "inventory/inventory_private.h"
#include "inventory_test_util.h"
#include "tobjplat/node/machine.h"

namespace invtest {
namespace {

namespace fault = tobjplat::fault;

const std::vector<std::string> kScanLines12 = {"The count = 12\n", "The signature is 0x1234abcd\n"};

// Where the boot record mark 0x55 0xAA stands in drive 0's first sector and in
// its stamp sector: where every tool puts it (byte 510), only at the end of the
// sector (which no tool does; on 512-byte sectors the same bytes), at both, or
// nowhere.
enum class Mark { At510, AtEndOnly, Both, None };

// What drive 0's first sector holds.
enum class FirstSector { Raw, Ntfs, Fat };

void PutMark(kit::Image &image, uint64_t lba, Mark mark) {
    uint8_t *s = image.sector(lba);
    const uint32_t ss = image.sector_size();
    std::memset(s + 510, 0, 2);
    std::memset(s + ss - 2, 0, 2);
    if (mark == Mark::AtEndOnly || mark == Mark::Both) {
        s[ss - 2] = 0x55;
        s[ss - 1] = 0xAA;
    }
    if (mark == Mark::At510 || mark == Mark::Both)
        image.SetBootSignature(lba);
}

using MarkCase = std::tuple<uint32_t, Mark, FirstSector>;

class ProbeBootRecordMark : public InventoryTest, public ::testing::WithParamInterface<MarkCase> {};

// The layout is read while the EBRs carry their mark (the system reads no chain
// through an EBR without it), through a handle closed again; then drive 0's
// first sector and stamp sector get the mark of the case, and the scan works
// from the layout read before.
TEST_P(ProbeBootRecordMark, IsSoughtAtByte510ForEverySectorSize) {
    const auto [ss, mark, first] = GetParam();
    std::vector<kit::Placed> placed;
    kit::Image image = StandardImage(RawDrives(2), ss, &placed);
    AddDisk(image, "disk0.img", 0);
    std::vector<uint8_t> layout;
    {
        Disks before(QueryOpenPhysicalDisk("PhysicalDrive0"));
        ASSERT_NE(before, nullptr);
        layout = ReadLayoutBytes(before->hDisk);
    }
    ASSERT_FALSE(layout.empty());

    if (first == FirstSector::Ntfs)
        image.WriteBootSector(placed[0].start, kit::FileSystem::Ntfs);
    if (first == FirstSector::Fat)
        image.WriteBootSector(placed[0].start, kit::FileSystem::Fat);
    PutMark(image, placed[0].start, mark);
    PutMark(image, placed[0].ebr, mark);
    image.Save(ImagePath("disk0.img"));
    CannedLayout answer(layout);
    Disks disk(QueryOpenPhysicalDisk("PhysicalDrive0"));
    ASSERT_NE(disk, nullptr);

    PARTINFO *slots = QueryDiskPartitions(disk.get());
    ASSERT_NE(slots, nullptr);
    const bool marked = mark == Mark::At510 || mark == Mark::Both ||
                        (mark == Mark::AtEndOnly && ss == 512);
    std::vector<std::string> log = kScanLines12;
    if (marked && first == FirstSector::Ntfs)
        log.push_back("Partition contains a NTFS file system\n");
    if (marked && first == FirstSector::Fat)
        log.push_back("Partition contains a FAT(MSDOS) file system\n");
    EXPECT_EQ(LogTexts(), log);
    EXPECT_EQ(slots[0].bValid, marked && first == FirstSector::Raw ? 1u : 0u)
        << "a file system behind the mark, or a stamp sector without it, is not eligible";
    EXPECT_EQ(slots[0].StartingOffset.QuadPart, SlotOf(placed[0], ss).starting_offset);
    EXPECT_EQ(slots[1].bValid, 1u) << "the scan goes on with the next table";
}

std::string MarkCaseName(const ::testing::TestParamInfo<MarkCase> &info) {
    const auto [ss, mark, first] = info.param;
    const char *marks[] = {"At510", "AtEndOnly", "Both", "None"};
    const char *firsts[] = {"Raw", "Ntfs", "Fat"};
    return "Sector" + std::to_string(ss) + "Mark" + marks[static_cast<int>(mark)] +
           firsts[static_cast<int>(first)];
}

INSTANTIATE_TEST_SUITE_P(
    SectorSizesMarksAndFirstSectors, ProbeBootRecordMark,
    ::testing::Combine(::testing::Values(512u, 4096u),
                       ::testing::Values(Mark::At510, Mark::AtEndOnly, Mark::Both, Mark::None),
                       ::testing::Values(FirstSector::Raw, FirstSector::Ntfs, FirstSector::Fat)),
    MarkCaseName);

// Bytes written into drive 0's first sector (behind the mark at 510), by
// offset, and the message they must give; null: no file system, the drive is
// eligible.
struct FileSystemCase {
    const char *name;
    std::vector<std::pair<size_t, std::string>> writes;
    const char *message;
};

class ProbeFileSystem : public InventoryTest,
                        public ::testing::WithParamInterface<FileSystemCase> {};

TEST_P(ProbeFileSystem, KnowsFatAndNtfsByTheirNames) {
    const FileSystemCase &c = GetParam();
    for (uint32_t ss : {512u, 4096u}) {
        SCOPED_TRACE("sector size " + std::to_string(ss));
        std::vector<kit::Placed> placed;
        kit::Image image = StandardImage(RawDrives(2), ss, &placed);
        for (const auto &[offset, bytes] : c.writes)
            std::memcpy(image.sector(placed[0].start) + offset, bytes.data(), bytes.size());
        image.SetBootSignature(placed[0].start);

        const size_t lines = LogTexts().size();
        PARTINFO *slots = nullptr;
        Disks disk = AddAndScan(image, &slots);
        ASSERT_NE(slots, nullptr);
        std::vector<std::string> log = kScanLines12;
        if (c.message != nullptr)
            log.push_back(c.message);
        EXPECT_EQ(LogTextsFrom(lines), log);
        EXPECT_EQ(slots[0].bValid, c.message == nullptr ? 1u : 0u);
        EXPECT_EQ(slots[1].bValid, 1u);
    }
}

const char kFat[] = "Partition contains a FAT(MSDOS) file system\n";
const char kNtfs[] = "Partition contains a NTFS file system\n";

INSTANTIATE_TEST_SUITE_P(
    BootSectors, ProbeFileSystem,
    ::testing::Values(
        FileSystemCase{"FatByOemName", {{3, "MSDOS5.0"}}, kFat},
        FileSystemCase{"FatByOemNameLowerCase", {{3, "msdos"}}, kFat},
        FileSystemCase{"Fat12ByTypeField", {{3, "mkfs.fat"}, {54, "FAT12   "}}, kFat},
        FileSystemCase{"Fat16ByTypeField", {{3, "mkfs.fat"}, {54, "FAT16   "}}, kFat},
        FileSystemCase{"Fat16ByTypeFieldLowerCase", {{54, "fat16   "}}, kFat},
        FileSystemCase{"Fat32ByTypeField", {{3, "MSWIN4.1"}, {82, "FAT32   "}}, kFat},
        FileSystemCase{"OemNameAloneIsNoFat", {{3, "MSWIN4.1"}}, nullptr},
        FileSystemCase{"Fat32TypeAtTheFat16Place", {{54, "FAT32   "}}, nullptr},
        FileSystemCase{"Fat16TypeAtTheFat32Place", {{82, "FAT16   "}}, nullptr},
        FileSystemCase{"TypeFieldWithoutItsBlanks", {{54, "FAT16xxx"}}, nullptr},
        FileSystemCase{"Ntfs", {{3, "NTFS    "}}, kNtfs},
        FileSystemCase{"NtfsMixedCase", {{3, "nTfS"}}, kNtfs},
        FileSystemCase{"AlmostFat", {{3, "MSDOX"}}, nullptr},
        FileSystemCase{"AlmostNtfs", {{3, "NTFX"}}, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// What lies in the stamp sector of logical drive 0, and what the slot must say.
struct StampCase {
    const char *name;
    std::function<void(kit::Image &, uint64_t ebr)> write;
    std::string link_name;
    std::string field{}; // the stamp's name field as the scan keeps it, when not link_name
};

std::vector<StampCase> StampCases() {
    std::vector<StampCase> cases;
    cases.push_back({"UpperCaseMagic", [](kit::Image &i, uint64_t e) { i.SetStamp(e, "db_data"); },
                     "db_data"});
    cases.push_back({"LowerCaseMagic",
                     [](kit::Image &i, uint64_t e) { i.SetStamp(e, "db_data", "tvxlink"); },
                     "db_data"});
    cases.push_back({"MixedCaseMagic",
                     [](kit::Image &i, uint64_t e) { i.SetStamp(e, "Log01", "TvXlInK"); },
                     "Log01"});
    cases.push_back({"NoStamp", [](kit::Image &, uint64_t) {}, ""});
    cases.push_back({"WrongMagic",
                     [](kit::Image &i, uint64_t e) { i.SetStamp(e, "db_data", "TVXLINX"); }, ""});
    cases.push_back({"EmptyName", [](kit::Image &i, uint64_t e) { i.SetStamp(e, ""); }, ""});
    cases.push_back({"Name127", [](kit::Image &i, uint64_t e) { i.SetStamp(e, std::string(127, 'a')); },
                     std::string(127, 'a')});
    cases.push_back({"NameStopsAtTheFirstZero",
                     [](kit::Image &i, uint64_t e) {
                         uint8_t field[128];
                         std::memset(field, 'x', sizeof field);
                         std::memcpy(field, "abc\0def", 7);
                         i.SetStampRaw(e, field);
                     },
                     "abc"});
    cases.push_back({"Name128WithoutTerminatorIsCut",
                     [](kit::Image &i, uint64_t e) {
                         uint8_t field[128];
                         std::memset(field, 'b', sizeof field);
                         i.SetStampRaw(e, field);
                     },
                     std::string(127, 'b'), std::string(128, 'b')});
    // No zero anywhere up to the partition table: the name is cut all the same.
    cases.push_back({"NoZeroByteBehindTheFieldEither",
                     [](kit::Image &i, uint64_t e) {
                         uint8_t field[128];
                         std::memset(field, 'c', sizeof field);
                         i.SetStampRaw(e, field);
                         std::memset(i.sector(e) + 135, 'c', 446 - 135);
                     },
                     std::string(127, 'c'), std::string(128, 'c')});
    return cases;
}

class ProbeStamp : public InventoryTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(ProbeStamp, ReadsTheLinkNameOfTheStampSector) {
    const StampCase &c = GetParam();
    std::vector<kit::Placed> placed;
    kit::Image image = StandardImage(RawDrives(1), 512, &placed);
    c.write(image, placed[0].ebr);
    AddDisk(image, "disk0.img", 0);

    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive0", &slots);
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(slots[0].bValid, 1u) << "a sector with the mark is eligible, stamp or not";
    EXPECT_EQ(std::string(slots[0].szLinkName), c.link_name);
    EXPECT_EQ(slots[0].szLinkName[127], '\0');
    EXPECT_EQ(slots[0].bLinked, c.link_name.empty() ? 0u : 1u);
    // The field as it stands on the disk, for the rule of link names: a full
    // one keeps its last byte, so that it is refused rather than taken cut.
    char field[128];
    GetStampNameField(disk.get(), 0, field);
    EXPECT_EQ(std::string(field, strnlen(field, sizeof field)), c.field.empty() ? c.link_name : c.field);
}

INSTANTIATE_TEST_SUITE_P(Stamps, ProbeStamp, ::testing::ValuesIn(StampCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A failed or short read (or move) of drive 0's first sector (call 1) or stamp
// sector (call 2) makes drive 0 ineligible; drive 1 is still probed.
struct ReadFaultCase {
    const char *name;
    Fn fn;
    unsigned nth;
    bool short_read;
    DWORD value; // error code, or bytes let through
    const char *message;
};

class ProbeReadFault : public InventoryTest, public ::testing::WithParamInterface<ReadFaultCase> {};

TEST_P(ProbeReadFault, LeavesTheDriveIneligibleAndGoesOn) {
    const ReadFaultCase &c = GetParam();
    std::vector<kit::Placed> placed;
    std::vector<kit::Logical> drives = RawDrives(2);
    drives[0].stamp = "lost";
    drives[1].stamp = "found";
    AddDisk(StandardImage(drives, 512, &placed), "disk0.img", 0);
    Disks disk(QueryOpenPhysicalDisk("PhysicalDrive0"));
    ASSERT_NE(disk, nullptr);
    if (c.short_read)
        fault::ShortTransfer(c.fn, fault::Calls(c.fn) + c.nth, c.value);
    else
        fault::FailCall(c.fn, fault::Calls(c.fn) + c.nth, c.value);

    PARTINFO *slots = QueryDiskPartitions(disk.get());
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(fault::Fired(c.fn), 1u);
    std::vector<std::string> log = kScanLines12;
    log.push_back(c.message);
    EXPECT_EQ(LogTexts(), log);
    EXPECT_EQ(slots[0].bValid, 0u);
    EXPECT_STREQ(slots[0].szLinkName, "");
    EXPECT_EQ(slots[0].StartingOffset.QuadPart, SlotOf(placed[0], 512).starting_offset);
    EXPECT_EQ(slots[1].bValid, 1u);
    EXPECT_STREQ(slots[1].szLinkName, "found");
    EXPECT_EQ(disk->nValidSlots, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ProbeReadFault,
    ::testing::Values(
        ReadFaultCase{"FirstSectorReadFails", Fn::ReadFile, 1, false, ERROR_CRC,
                      "Error in read of first sector error (23)\n"},
        ReadFaultCase{"StampSectorReadFails", Fn::ReadFile, 2, false, ERROR_SECTOR_NOT_FOUND,
                      "Error in read of first sector error (27)\n"},
        ReadFaultCase{"FirstSectorShort", Fn::ReadFile, 1, true, 100,
                      "Error in read of first sector size(512), read(100)\n"},
        ReadFaultCase{"StampSectorEmpty", Fn::ReadFile, 2, true, 0,
                      "Error in read of first sector size(512), read(0)\n"},
        ReadFaultCase{"FirstSectorMoveFails", Fn::SetFilePointer, 1, false, ERROR_NEGATIVE_SEEK,
                      "Error in read of first sector error (131)\n"},
        ReadFaultCase{"StampSectorMoveFails", Fn::SetFilePointer, 2, false, ERROR_SEEK,
                      "Error in read of first sector error (25)\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Beyond 4 GiB the positions need the high word: an extended partition at
// sector 10,000,000 (5.12 GB) of a sparse disk file.
TEST_F(InventoryTest, ReadsStampSectorsBeyondFourGigabytes) {
    constexpr uint64_t kExtended = 10'000'000;
    kit::Image head(512, 64);
    head.SetEntry(0, 0, {0, 5, static_cast<uint32_t>(kExtended), 4096});
    kit::Image region(512, 4096); // sectors kExtended and on
    region.SetEntry(0, 0, {0, 6, 2048, 2048});
    region.SetStamp(0, "far_away");
    const std::string path = ImagePath("sparse.img");
    head.Save(path);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const auto &bytes = region.bytes();
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(kExtended * 512)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
    AddDiskFile(path, 512, 0);

    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive0", &slots);
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(slots[0].StartingOffset.QuadPart, static_cast<int64_t>((kExtended + 2048) * 512));
    EXPECT_EQ(slots[0].bValid, 1u);
    EXPECT_STREQ(slots[0].szLinkName, "far_away");
}

// A drive more than 4 GiB behind its EBR: HiddenSectors x BytesPerSector does
// not fit 32 bits, and the stamp is read from the EBR all the same.
class ProbeFarStamp : public InventoryTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ProbeFarStamp, StampSectorMoreThanFourGigabytesInFrontIsRead) {
    const uint32_t ss = GetParam();
    const uint32_t hidden = static_cast<uint32_t>((5ull << 30) / ss); // 5 GiB
    constexpr uint32_t kEbr = 64;
    kit::Image head(ss, kEbr + 1);
    head.SetEntry(0, 0, {0, 5, kEbr, hidden + 64});
    head.SetEntry(kEbr, 0, {0, 6, hidden, 64});
    head.SetStamp(kEbr, "far_behind");
    head.SetDiskSignature(kSignature);
    const std::string path = ImagePath("sparse.img");
    head.Save(path);
    std::filesystem::resize_file(path, (uint64_t{kEbr} + hidden + 64) * ss);
    AddDiskFile(path, ss, 0);

    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive0", &slots);
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(slots[0].HiddenSectors, hidden);
    EXPECT_EQ(slots[0].StartingOffset.QuadPart, static_cast<int64_t>((uint64_t{kEbr} + hidden) * ss));
    EXPECT_EQ(slots[0].bValid, 1u);
    EXPECT_STREQ(slots[0].szLinkName, "far_behind");
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, ProbeFarStamp, ::testing::Values(512u, 4096u));

// The device path is formed with "\\Device\\Harddisk%d\\Partition%d": a number
// the system gives above 2^31 - 1 shows as the signed value of its 32 bits.
TEST_F(InventoryTest, DevicePathShowsBothNumbersInSignedDecimal) {
    AddDisk(StandardImage(RawDrives(2)), "disk0.img", 3);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(3, 8, 2147483648u), ERROR_SUCCESS);
    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive3", &slots);
    ASSERT_NE(slots, nullptr);
    EXPECT_STREQ(slots[0].szDevicePath, "\\Device\\Harddisk3\\Partition1");
    EXPECT_STREQ(slots[1].szDevicePath, "\\Device\\Harddisk3\\Partition-2147483648");
}

// Partition numbers given by the node (layout entry -> number), what the disk
// holds, and whether the scan must ask for renumbering.
struct NumberCase {
    const char *name;
    std::vector<std::pair<uint32_t, uint32_t>> numbers;
    std::vector<kit::FileSystem> file_systems; // per drive
    DWORD renumber;
};

class ProbePartitionNumber : public InventoryTest,
                             public ::testing::WithParamInterface<NumberCase> {};

TEST_P(ProbePartitionNumber, UnusableNumberOfAnEligiblePartitionAsksForRenumbering) {
    const NumberCase &c = GetParam();
    std::vector<kit::Logical> drives = RawDrives(c.file_systems.size());
    for (size_t k = 0; k < drives.size(); ++k) {
        drives[k].fs = c.file_systems[k];
        drives[k].boot_signature = c.file_systems[k] != kit::FileSystem::None;
    }
    AddDisk(StandardImage(drives), "disk0.img", 0);
    for (const auto &[entry, number] : c.numbers)
        ASSERT_EQ(tobjplat::MachineSetPartitionNumber(0, entry, number), ERROR_SUCCESS);

    PARTINFO *slots = nullptr;
    Disks disk = OpenAndScan("PhysicalDrive0", &slots);
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(disk->bRenumber, c.renumber);
    for (const auto &[entry, number] : c.numbers) {
        const PARTINFO &slot = slots[entry / 4 - 1];
        EXPECT_EQ(slot.PartitionNumber, number);
        // The device path shows the number as the records' format does: "%d".
        EXPECT_EQ(slot.szDevicePath,
                  "\\Device\\Harddisk0\\Partition" + std::to_string(static_cast<int32_t>(number)));
    }
}

constexpr kit::FileSystem kRaw = kit::FileSystem::None;
constexpr kit::FileSystem kFatFs = kit::FileSystem::Fat;

INSTANTIATE_TEST_SUITE_P(
    Numbers, ProbePartitionNumber,
    ::testing::Values(
        NumberCase{"AsTheSystemNumbersThem", {}, {kRaw, kRaw, kRaw}, 0},
        NumberCase{"Duplicate", {{8, 1}}, {kRaw, kRaw, kRaw}, 1},
        NumberCase{"DuplicateOfALaterSlot", {{12, 2}}, {kRaw, kRaw, kRaw}, 1},
        NumberCase{"Zero", {{4, 0}}, {kRaw, kRaw}, 1},
        NumberCase{"Above1000", {{8, 1001}}, {kRaw, kRaw}, 1},
        NumberCase{"Exactly1000", {{4, 1000}}, {kRaw, kRaw}, 0},
        NumberCase{"DuplicateAt1000", {{4, 1000}, {8, 1000}}, {kRaw, kRaw}, 1},
        NumberCase{"LargestUnsigned", {{4, 4294967295u}}, {kRaw, kRaw}, 1},
        NumberCase{"ZeroOnAnIneligibleSlot", {{4, 0}}, {kFatFs, kRaw}, 0},
        NumberCase{"Above1000OnAnIneligibleSlot", {{8, 5000}}, {kRaw, kFatFs}, 0},
        NumberCase{"DuplicateOfAnIneligibleSlot", {{4, 2}}, {kFatFs, kRaw}, 0},
        NumberCase{"IneligibleDuplicateOfAnEligibleSlot", {{8, 1}}, {kRaw, kFatFs}, 0},
        NumberCase{"FlagStaysOnceSet", {{4, 0}, {8, 7}, {12, 8}}, {kRaw, kRaw, kRaw}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace invtest
