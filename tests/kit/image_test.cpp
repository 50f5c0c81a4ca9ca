// The image builder checked against sfdisk's reading of the same bytes, and its
// stamps and marks checked byte by byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "diskimage/image.h"
#include "kit/outside_tools.h"
#include "testbed/temp_file.h"

namespace {

using diskimage::FileSystem;
using diskimage::Image;
using diskimage::Logical;
using testbed::TempFile;

// Each byte is widened to uint32_t before its shift, which keeps a top byte of 0x80 or more out of
// the sign bit of int. The bytes EF BE AD DE read as 0xDEADBEEF whatever the byte order of the
// host.
uint32_t Le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A failed read is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value. The test then goes on with whatever the list holds, so a caller must ASSERT the size
// before it indexes the result.
std::vector<kit::ToolPartition> ToolPartitions(const std::string &path, uint32_t sector_size,
                                              uint32_t *label_id = nullptr) {
    std::vector<kit::ToolPartition> parts;
    EXPECT_TRUE(kit::ReadPartitionsWithTool(path, &parts, sector_size, label_id));
    return parts;
}

class StandardLayout : public ::testing::TestWithParam<uint32_t> {};

TEST_P(StandardLayout, ReadsBackThroughUtilLinuxAsExtendedWithLogicalDrives) {
    const uint32_t ss = GetParam();
    // 64 sectors are fewer than the 4789 that the layout below needs, so Standard has to enlarge
    // the image.
    Image image(ss, 64);
    const std::vector<Logical> drives = {{.type = 6, .sectors = 1000},
                                         {.type = 0x0E, .sectors = 3000},
                                         {.type = 0x83, .sectors = 500}};
    // With the extended partition at 100 and a gap of 63, the EBRs fall at 100, 1163 and 4226 and
    // the drives start at 163, 1226 and 4289.
    const auto placed = image.Standard(drives, 100, 63);
    image.SetDiskSignature(0x1234ABCD);
    TempFile file("kit-standard");
    image.Save(file.path());

    ASSERT_EQ(placed.size(), 3u);
    uint32_t label_id = 0;
    const std::vector<kit::ToolPartition> parts = ToolPartitions(file.path(), ss, &label_id);
    EXPECT_EQ(label_id, 0x1234ABCDu);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].number, 1);
    EXPECT_EQ(parts[0].start, 100u);
    // The extended partition covers the gap in front of each drive as well as the drives: 189 +
    // 4500 = 4689 sectors.
    EXPECT_EQ(parts[0].size, 63u * 3 + 1000 + 3000 + 500);
    EXPECT_EQ(parts[0].type, 5);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("logical drive " + std::to_string(k));
        // Linux keeps the numbers 1 to 4 for the slots of the MBR, so the first logical drive is 5
        // although it comes second in the list.
        EXPECT_EQ(parts[k + 1].number, static_cast<int>(k) + 5);
        EXPECT_EQ(parts[k + 1].start, placed[k].start);
        EXPECT_EQ(parts[k + 1].size, drives[k].sectors);
        EXPECT_EQ(parts[k + 1].type, drives[k].type);
    }
    EXPECT_EQ(placed[0].ebr, 100u);
    EXPECT_EQ(placed[1].ebr, 100u + 63 + 1000);
    EXPECT_EQ(placed[2].ebr, 100u + 63 + 1000 + 63 + 3000);
    EXPECT_EQ(image.sectors(), 100u + 63 * 3 + 4500) << "the image grows to hold the layout";
}

// Starts and sizes are counted in sectors, so the same expected numbers hold for both sector
// sizes.
INSTANTIATE_TEST_SUITE_P(SectorSizes, StandardLayout, ::testing::Values(512u, 4096u));

// Reads the raw 16-byte table entries, which begin at byte 446: the type is at 4, the first sector
// at 8 and the sector count at 12. The EBRs fall at 2048, 2164 and 2380, so the two links hold the
// starts 116 and 332.
TEST(StandardLayout, WritesEbrEntriesRelativeAsTheFormatSays) {
    Image image(512, 0);
    const auto placed = image.Standard({{.sectors = 100}, {.sectors = 200}, {.sectors = 300}},
                                       2048, 16, 0x0F);
    const uint8_t *mbr = image.sector(0);
    EXPECT_EQ(mbr[446 + 4], 0x0F);
    EXPECT_EQ(Le32(mbr + 446 + 8), 2048u);
    EXPECT_EQ(Le32(mbr + 446 + 12), 16u * 3 + 600);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("EBR " + std::to_string(k));
        const uint8_t *ebr = image.sector(placed[k].ebr);
        // The drives name no type, so this is the default one.
        EXPECT_EQ(ebr[446 + 4], 6);
        EXPECT_EQ(Le32(ebr + 446 + 8), 16u) << "logical drive starts one gap behind its EBR";
        EXPECT_EQ(Le32(ebr + 446 + 12), placed[k].sectors);
        const uint8_t *link = ebr + 446 + 16;
        if (k < 2) {
            // A link has type 5 even though the MBR entry was asked to be 0x0F.
            EXPECT_EQ(link[4], 5);
            EXPECT_EQ(Le32(link + 8), placed[k + 1].ebr - 2048) << "relative to the extended start";
            // The size of a link takes in the next drive's gap, unlike the size of the drive's own
            // entry: 216 in the first EBR, 316 in the second.
            EXPECT_EQ(Le32(link + 12), 16u + placed[k + 1].sectors);
        } else {
            EXPECT_EQ(std::vector<uint8_t>(link, link + 16), std::vector<uint8_t>(16, 0))
                << "the last link is empty";
        }
        EXPECT_EQ(ebr[510], 0x55);
        EXPECT_EQ(ebr[511], 0xAA);
    }
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
}

// As fdisk and NT write them: the mark at 510 and nothing at the sector's end.
TEST(StandardLayout, MarksLargeSectorsOnlyAtByte510) {
    Image image(4096, 0);
    const auto placed =
        image.Standard({{.sectors = 64, .fs = FileSystem::Ntfs, .boot_signature = true}}, 256, 8);
    // The MBR, the EBR at 256 and the drive's first sector at 264. The last carries a mark only
    // because boot_signature is set.
    for (uint64_t lba : {uint64_t{0}, placed[0].ebr, placed[0].start}) {
        SCOPED_TRACE("sector " + std::to_string(lba));
        const uint8_t *s = image.sector(lba);
        EXPECT_EQ(s[510], 0x55);
        EXPECT_EQ(s[511], 0xAA);
        EXPECT_EQ(s[4094], 0);
        EXPECT_EQ(s[4095], 0);
    }
}

// The name becomes the end of the test's name, so it must be unique and made of letters and
// digits. A non-null oem must be exactly 8 characters, padded with spaces, because the test
// compares all 8 bytes.
struct DriveStartCase {
    const char *name;
    FileSystem fs;
    bool boot_signature;
    const char *oem; // bytes 3-10 expected, null for untouched zeros
};

class DriveFirstSector : public ::testing::TestWithParam<DriveStartCase> {};

TEST_P(DriveFirstSector, GetsBootSectorNameAndMarkOnlyWhenAsked) {
    const DriveStartCase c = GetParam();
    for (uint32_t ss : {512u, 4096u}) {
        SCOPED_TRACE("sector size " + std::to_string(ss));
        Image image(ss, 0);
        const auto placed =
            image.Standard({{.sectors = 64, .fs = c.fs, .boot_signature = c.boot_signature}}, 64, 8);
        const uint8_t *s = image.sector(placed[0].start);
        // The explicit length keeps NUL bytes in the string, so an untouched field compares equal
        // to eight zeros.
        const std::string oem(reinterpret_cast<const char *>(s + 3), 8);
        EXPECT_EQ(oem, c.oem ? std::string(c.oem) : std::string(8, '\0'));
        EXPECT_EQ(s[510], c.boot_signature ? 0x55 : 0);
        EXPECT_EQ(s[511], c.boot_signature ? 0xAA : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriveFirstSector,
    ::testing::Values(DriveStartCase{"Raw", FileSystem::None, false, nullptr},
                      DriveStartCase{"RawWithMark", FileSystem::None, true, nullptr},
                      DriveStartCase{"FatWithMark", FileSystem::Fat, true, "MSDOS5.0"},
                      DriveStartCase{"FatWithoutMark", FileSystem::Fat, false, "MSDOS5.0"},
                      DriveStartCase{"NtfsWithMark", FileSystem::Ntfs, true, "NTFS    "}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Stamp, WritesMagicPaddedNameAndZeroAndNothingElse) {
    for (uint32_t ss : {512u, 4096u}) {
        SCOPED_TRACE("sector size " + std::to_string(ss));
        Image image(ss, 2);
        // The fill makes written zeros distinguishable from bytes that were left alone.
        std::memset(image.sector(1), 0xCC, ss);
        image.SetStamp(1, "data01", "tvxlink");
        const uint8_t *s = image.sector(1);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(s), 13), "tvxlinkdata01");
        // A stamp is 7 bytes of magic, a 128-byte name field and a closing zero, 136 in all. The
        // 6-character name ends at byte 12, so the zeros run from 13 to 135.
        for (size_t i = 13; i <= 135; ++i)
            ASSERT_EQ(s[i], 0) << "byte " << i;
        for (size_t i = 136; i < ss; ++i)
            ASSERT_EQ(s[i], 0xCC) << "byte " << i << " must keep its value";
        EXPECT_EQ(image.sector(0)[0], 0) << "other sectors untouched";
    }
}

TEST(Stamp, RawFieldFillsAll128BytesWithoutTerminator) {
    Image image(512, 1);
    std::memset(image.sector(0), 0xCC, 512);
    // The field has no NUL of its own: it takes bytes 7 to 134, and the zero at 135 is the only
    // thing that ends the name.
    uint8_t field[128];
    std::memset(field, 'A', sizeof field);
    image.SetStampRaw(0, field);
    const uint8_t *s = image.sector(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(s), 7), "TVXLINK");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(s + 7), 128), std::string(128, 'A'));
    EXPECT_EQ(s[135], 0);
    EXPECT_EQ(s[136], 0xCC);
}

TEST(StandardLayout, StampsOnlyTheDrivesThatAskForOne) {
    Image image(512, 0);
    // A stamp goes into the drive's EBR, where its 136 bytes end well before the partition table
    // at byte 446.
    const auto placed = image.Standard({{.stamp = "alpha"}, {}, {.stamp = ""}});
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(image.sector(placed[0].ebr)), 12),
              std::string("TVXLINKalpha"));
    EXPECT_EQ(image.sector(placed[1].ebr)[0], 0) << "no stamp asked";
    // The count of 8 is needed on the expected side too, since a string built from the literal
    // alone would stop at its NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(image.sector(placed[2].ebr)), 8),
              std::string("TVXLINK\0", 8))
        << "an empty name is still a stamp";
}

class ToolMadeImage : public ::testing::TestWithParam<uint32_t> {};

// The same layout in bytes for each sector size: an extended partition with two
// logical drives, laid out by util-linux.
TEST_P(ToolMadeImage, LoadGivesBackTheEntriesUtilLinuxWrote) {
    const uint32_t ss = GetParam();
    // 4096 / 512 * 256 = 2048 sectors, or 4096 / 4096 * 256 = 256; both are 1 MiB.
    const uint32_t unit = 4096 / ss * 256; // 1 MiB in sectors
    TempFile file("kit-load");
    ASSERT_EQ(truncate(file.path().c_str(), 64 << 20), 0);
    const auto at = [&](double mib) { return std::to_string(static_cast<uint32_t>(mib * unit)); };
    // The extended partition runs from 1 to 32 MiB, with logical drives at 2 to 6 and 8 to 12 MiB.
    // The first EBR is therefore the sector at 1 MiB, which is why the checks below read it at
    // unit.
    ASSERT_TRUE(kit::RunSfdisk(file.path(),
                               "label: dos\nlabel-id: 0xdeadbeef\n"
                               "start=" + at(1) + ", size=" + at(31) + ", type=5\n"
                               "start=" + at(2) + ", size=" + at(4) + ", type=6\n"
                               "start=" + at(8) + ", size=" + at(4) + ", type=e\n",
                               ss));
    Image image = Image::Load(file.path(), ss);
    EXPECT_EQ(image.sectors(), 64u * unit);
    EXPECT_EQ(Le32(image.sector(0) + 440), 0xDEADBEEFu);
    // GetEntry gives the start as it stands in the sector, so the checks below add the base that
    // each kind of entry counts from.
    const diskimage::TableEntry extended = image.GetEntry(0, 0);
    EXPECT_EQ(extended.type, 5);
    EXPECT_EQ(extended.start, unit);
    EXPECT_EQ(extended.size, 31 * unit);
    const diskimage::TableEntry first = image.GetEntry(unit, 0);
    EXPECT_EQ(first.type, 6);
    // A drive's start counts from the EBR that holds it, here the first sector of the extended
    // partition.
    EXPECT_EQ(unit + first.start, 2 * unit);
    EXPECT_EQ(first.size, 4 * unit);
    const diskimage::TableEntry link = image.GetEntry(unit, 1);
    EXPECT_EQ(link.type, 5);
    // A link counts from the start of the extended partition. The second EBR is found by following
    // it, since its place is the tool's choice; only the drive's absolute start is fixed by the
    // script.
    const uint64_t second_ebr = unit + link.start;
    const diskimage::TableEntry second = image.GetEntry(second_ebr, 0);
    EXPECT_EQ(second.type, 0x0E);
    EXPECT_EQ(second_ebr + second.start, 8u * unit);
    EXPECT_EQ(second.size, 4 * unit);

    const std::vector<kit::ToolPartition> parts = ToolPartitions(file.path(), ss);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2].number, 6);
    EXPECT_EQ(parts[2].start, 8u * unit);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, ToolMadeImage, ::testing::Values(512u, 4096u));

// A formatter run on the region of the first logical drive, and the name it
// leaves in the boot sector.
struct FormatterCase {
    const char *name;
    // Offset and size are in bytes, not sectors. As a plain function pointer it takes only lambdas
    // without captures, so a tool's extra argument, such as the FAT width of 12, is written inside
    // the lambda.
    bool (*run)(const std::string &path, uint64_t offset, uint64_t size);
    // Byte offset in the boot sector of the 8 characters compared with text, which must be padded
    // with spaces to that length.
    size_t field;
    const char *text;
};

class Formatter : public ::testing::TestWithParam<FormatterCase> {};

TEST_P(Formatter, FormatsOnlyItsRegion) {
    const FormatterCase &c = GetParam();
    TempFile file("kit-format");
    ASSERT_EQ(truncate(file.path().c_str(), 16 << 20), 0);
    // In 512-byte sectors the EBR of the first drive is at 2048, the drive itself takes 4096 to
    // 12287, and the second drive starts at 14336, all within the 32768 sectors of the file.
    ASSERT_TRUE(kit::RunSfdisk(file.path(), "label: dos\nstart=2048, size=30000, type=5\n"
                                            "start=4096, size=8192, type=7\n"
                                            "start=14336, size=8192, type=6\n"));
    // Taken after the partitioning and before the formatter, so any later difference comes from
    // the formatter.
    const std::vector<uint8_t> ebr_before = diskimage::ReadSector(file.path(), 512, 2048);
    ASSERT_TRUE(c.run(file.path(), 4096ull * 512, 8192ull * 512));
    const std::vector<uint8_t> boot = diskimage::ReadSector(file.path(), 512, 4096);
    ASSERT_EQ(boot.size(), 512u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(boot.data() + c.field), 8), c.text);
    // The field counts from the start of the disk; counted from the EBR it would be 2048.
    EXPECT_EQ(Le32(boot.data() + 28), 4096u) << "hidden sectors: where the volume lies";
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);
    EXPECT_EQ(diskimage::ReadSector(file.path(), 512, 2048), ebr_before) << "the EBR in front is kept";
    // The file was extended with zeros and the script writes only tables, so a sector of zeros
    // means that the formatter stayed in its region.
    EXPECT_EQ(diskimage::ReadSector(file.path(), 512, 14336), std::vector<uint8_t>(512, 0))
        << "the next logical drive is untouched";
    EXPECT_EQ(ToolPartitions(file.path(), 512).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, Formatter,
    ::testing::Values(
        FormatterCase{"Mkntfs",
                      [](const std::string &p, uint64_t o, uint64_t n) {
                          return kit::RunMkntfs(p, o, n);
                      },
                      3, "NTFS    "},
        FormatterCase{"MkfsFat12",
                      [](const std::string &p, uint64_t o, uint64_t n) {
                          return kit::RunMkfsFat(p, o, n, 12);
                      },
                      54, "FAT12   "}),
    [](const auto &info) { return std::string(info.param.name); });

// The file has 1 MiB, or 2048 sectors, so the partition starts just past its end, and the
// formatters' region of 1 MiB from 512 KiB on would end at 1.5 MiB. The last call names a file
// that does not exist.
TEST(OutsideTools, ReportFailure) {
    TempFile file("kit-fail");
    ASSERT_EQ(truncate(file.path().c_str(), 1 << 20), 0);
    EXPECT_FALSE(kit::RunSfdisk(file.path(), "label: dos\nstart=2048, size=999999999, type=5\n"))
        << "a partition beyond the disk";
    EXPECT_FALSE(kit::RunMkntfs(file.path(), 512 * 1024, 1 << 20)) << "region beyond the file";
    EXPECT_FALSE(kit::RunMkfsFat(file.path(), 512 * 1024, 1 << 20, 16)) << "region beyond the file";
    EXPECT_FALSE(kit::RunSfdisk(file.path() + ".missing", "label: dos\n"));
}

} // namespace
