// IOCTL_DISK_GET_DRIVE_LAYOUT: the MBR and its EBR chain in NT order, with NT's
// numbering, flags, offsets and hidden sectors, on 512- and 4096-byte sectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk_access.h"
#include "kit/machine_test.h"
#include "tobjplat/node/machine.h"

namespace {

using plat_test::DriveLayout;
using plat_test::GetLayout;
using plat_test::OpenDisk;

// One layout entry as a test expects it. Start and length are in sectors, so one table of numbers
// serves both sector sizes. A brace list of five values leaves `boot` false, so just the bootable
// entry spells out the sixth.
struct Expected {
    uint64_t start; // sectors
    uint64_t sectors;
    uint32_t hidden;
    uint32_t number;
    uint8_t type;
    bool boot = false;
};

// The parameter is the sector size in bytes. Images are built in sectors, and ExpectEntry
// multiplies by the size wherever the layout reports bytes.
class LayoutRead : public kit::MachineTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    uint32_t ss() const { return GetParam(); }

    // Returns a value, so it can't use gtest's ASSERT macros, which need a void function. A failed
    // request is recorded and the test runs on; callers therefore assert `count` before they index
    // the entries.
    DriveLayout Read(int disk, DWORD buffer = 131072) {
        const HANDLE h = OpenDisk(disk);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        DriveLayout layout;
        DWORD error = 0;
        EXPECT_TRUE(GetLayout(h, &layout, &error, buffer)) << "error " << error;
        CloseHandle(h);
        return layout;
    }

    // Checks each field of an entry that is in use. `index` just labels failures, so a wrong entry
    // can be found among many.
    void ExpectEntry(const PARTITION_INFORMATION &e, const Expected &x, size_t index) {
        SCOPED_TRACE("entry " + std::to_string(index));
        EXPECT_EQ(e.StartingOffset.QuadPart, static_cast<LONGLONG>(x.start * ss()));
        EXPECT_EQ(e.PartitionLength.QuadPart, static_cast<LONGLONG>(x.sectors * ss()));
        // Hidden sectors stay a sector count while start and length are byte values, so this one
        // isn't scaled by the sector size.
        EXPECT_EQ(e.HiddenSectors, x.hidden);
        EXPECT_EQ(e.PartitionNumber, x.number);
        EXPECT_EQ(e.PartitionType, x.type);
        EXPECT_EQ(e.BootIndicator, x.boot);
        // The plain mounted types alone. A fault-tolerant variant such as 0x86 would be expected
        // unrecognized here, which is why the test of those variants compares the flag itself.
        const bool recognized = x.type == 1 || x.type == 4 || x.type == 6 || x.type == 7 ||
                                x.type == 11 || x.type == 12 || x.type == 14;
        EXPECT_EQ(e.RecognizedPartition, recognized);
        EXPECT_FALSE(e.RewritePartition);
    }

    // Compares all 32 bytes, the four padding bytes after the last flag included, so an empty
    // entry has to be zeroed as a whole and not just field by field.
    static bool IsEmpty(const PARTITION_INFORMATION &e) {
        const PARTITION_INFORMATION zero{};
        return std::memcmp(&e, &zero, sizeof e) == 0;
    }
};

// MBR: extended partition, a bootable FAT32 primary, an empty entry, a Linux
// primary; behind the extended partition three logical drives.
TEST_P(LayoutRead, GivesTheTablesInNtOrderWithNtNumbering) {
    kit::Image image(ss(), 2048);
    // Each drive takes a gap of 64 sectors and 256 of data, 320 in all. The EBRs land at 64, 384
    // and 704, and the extended partition is 3 * 320 = 960 sectors long.
    const std::vector<kit::Placed> placed =
        image.Standard({{6, 256}, {0x83, 256}, {0x0E, 256}}, 64, 64);
    image.SetEntry(0, 1, kit::TableEntry{0x80, 0x0B, 1100, 100});
    image.SetEntry(0, 3, kit::TableEntry{0, 0x83, 1300, 200});
    image.SetDiskSignature(0xCAFEF00D);
    const DriveLayout layout = Read(AddDisk(image, "disk.img"));

    ASSERT_EQ(layout.count, 16u);
    // Eight bytes of count and signature, then 32 for each entry: 8 + 16 * 32 = 520.
    EXPECT_EQ(layout.bytes_returned, 8u + 16 * 32);
    EXPECT_EQ(layout.signature, 0xCAFEF00Du);
    // An extended partition gets number 0 and uses none up: the two primaries are 1 and 2, and the
    // logical drives go on from 3.
    ExpectEntry(layout.entries[0], {64, 960, 64, 0, 5}, 0);
    ExpectEntry(layout.entries[1], {1100, 100, 1100, 1, 0x0B, true}, 1);
    EXPECT_TRUE(IsEmpty(layout.entries[2]));
    ExpectEntry(layout.entries[3], {1300, 200, 1300, 2, 0x83}, 3);
    const uint8_t types[] = {6, 0x83, 0x0E};
    for (size_t k = 0; k < 3; ++k) {
        const size_t t = 4 + 4 * k;
        // A drive's hidden sectors count from its own EBR, hence 64 for each of them, wherever the
        // EBR lies.
        ExpectEntry(layout.entries[t],
                    {placed[k].start, 256, 64, static_cast<uint32_t>(3 + k), types[k]}, t);
        // A link counts from the start of the extended partition, not from the EBR that holds it:
        // the first is 384 - 64 = 320, the second 704 - 64 = 640. The last EBR has no link.
        if (k < 2)
            ExpectEntry(
                layout.entries[t + 1],
                {placed[k + 1].ebr, 320, static_cast<uint32_t>(placed[k + 1].ebr - 64), 0, 5},
                t + 1);
        else
            EXPECT_TRUE(IsEmpty(layout.entries[t + 1]));
        EXPECT_TRUE(IsEmpty(layout.entries[t + 2]));
        EXPECT_TRUE(IsEmpty(layout.entries[t + 3]));
    }
}

// Without the mark nothing of the sector is believed: the signature set here reads as 0 and the
// extended entry starts no chain, yet the request succeeds with one table of four entries.
TEST_P(LayoutRead, MbrWithoutMarkGivesFourEmptyEntries) {
    kit::Image image(ss(), 2048);
    image.Standard({{6, 256}, {6, 256}}, 64, 64);
    image.SetDiskSignature(0x11223344);
    image.SetBootSignature(0, false);
    const DriveLayout layout = Read(AddDisk(image, "disk.img"));
    ASSERT_EQ(layout.count, 4u);
    EXPECT_EQ(layout.bytes_returned, 8u + 4 * 32);
    EXPECT_EQ(layout.signature, 0u);
    for (const PARTITION_INFORMATION &e : layout.entries)
        EXPECT_TRUE(IsEmpty(e));
}

// A missing mark is an end, not an error. The MBR and the first EBR give 8 entries; the EBR at 704
// still has its place on the disk but can't be reached. The link to the unmarked EBR stays in the
// layout as entry 5.
TEST_P(LayoutRead, EbrWithoutMarkEndsTheChainBeforeIt) {
    kit::Image image(ss(), 2048);
    const std::vector<kit::Placed> placed = image.Standard({{6, 256}, {6, 256}, {6, 256}}, 64, 64);
    image.SetBootSignature(placed[1].ebr, false);
    const DriveLayout layout = Read(AddDisk(image, "disk.img"));
    ASSERT_EQ(layout.count, 8u);
    ExpectEntry(layout.entries[5],
                {placed[1].ebr, 320, static_cast<uint32_t>(placed[1].ebr - 64), 0, 5}, 5);
}

// The chain hangs off the first MBR entry of an extended type, and goes on
// through the first entry of an extended type in each EBR; a later one is an
// ordinary entry of its table, counted from its EBR.
TEST_P(LayoutRead, ChainFollowsTheFirstExtendedEntryOfEachTable) {
    // The larger disk leaves room for the entry at 3000 with 500 sectors, since an entry in use
    // that runs past the disk would make the layout corrupt.
    kit::Image image(ss(), 4096);
    const std::vector<kit::Placed> placed = image.Standard({{6, 256}, {4, 256}}, 64, 64, 0x0F);
    image.SetEntry(0, 0, kit::TableEntry{0, 0x83, 2000, 100});
    // The extended partition moves from slot 0 to slot 1, so the chain has to be found by type and
    // not by position.
    image.SetEntry(0, 1, kit::TableEntry{0, 0x0F, 64, 640});
    image.SetEntry(0, 2, kit::TableEntry{0, 0x05, 3000, 500}); // no EBR there
    // The link in entry 1 comes first, so this one isn't followed. It is reported at 64 + 400 =
    // 464 with 400 hidden sectors, counted from its EBR, where a real link would count from the
    // extended partition.
    image.SetEntry(placed[0].ebr, 2, kit::TableEntry{0, 0x05, 400, 10});
    const DriveLayout layout = Read(AddDisk(image, "disk.img"));

    // The MBR and two EBRs, 3 * 4 entries: neither later extended entry has added a table.
    ASSERT_EQ(layout.count, 12u);
    ExpectEntry(layout.entries[0], {2000, 100, 2000, 1, 0x83}, 0);
    ExpectEntry(layout.entries[1], {64, 640, 64, 0, 0x0F}, 1);
    ExpectEntry(layout.entries[2], {3000, 500, 3000, 0, 0x05}, 2);
    ExpectEntry(layout.entries[4], {placed[0].start, 256, 64, 2, 6}, 4);
    ExpectEntry(layout.entries[6], {placed[0].ebr + 400, 10, 400, 0, 5}, 6);
    ExpectEntry(layout.entries[8], {placed[1].start, 256, 64, 3, 4}, 8);
}

// Overrides are keyed by disk and entry index. Setting entry 4 twice keeps the last number, and
// index 4000 is accepted though this layout has 12 entries.
TEST_P(LayoutRead, OverridesOfTheDiskReplaceTheirNumbers) {
    kit::Image image(ss(), 2048);
    image.Standard({{6, 256}, {6, 256}}, 64, 64);
    const int disk = AddDisk(image, "disk.img");
    const int other = AddDisk(image, "other.img");
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(disk, 4, 40), ERROR_SUCCESS);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(disk, 2, 20), ERROR_SUCCESS);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(disk, 4000, 5), ERROR_SUCCESS);
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(disk, 4, 41), ERROR_SUCCESS);

    const DriveLayout layout = Read(disk);
    ASSERT_EQ(layout.count, 12u);
    EXPECT_EQ(layout.entries[4].PartitionNumber, 41u);
    EXPECT_EQ(layout.entries[2].PartitionNumber, 20u) << "an empty entry takes its override too";
    // Overriding entry 4 doesn't shift the count: the second drive is still 2, as if the first had
    // kept 1.
    EXPECT_EQ(layout.entries[8].PartitionNumber, 2u);
    // The same image added as another disk keeps its own numbers, so an override belongs to the
    // disk and not to its contents.
    const DriveLayout untouched = Read(other);
    EXPECT_EQ(untouched.entries[4].PartitionNumber, 1u);
    EXPECT_EQ(untouched.entries[2].PartitionNumber, 0u);
}

// NT reports the members of fault-tolerant sets (0x80, or 0xC0, over a type it
// mounts) as recognized; 0x40 alone and every other type are not.
TEST_P(LayoutRead, FaultTolerantVariantsOfMountedTypesAreRecognized) {
    // The high bits alone don't decide: 0x80 and 0xC0 lie over type 0, and 0x85, 0x8F and 0xC5
    // over extended types, none of which is mounted.
    const struct {
        uint8_t type;
        bool recognized;
    } cases[] = {{0x86, true},  {0x87, true},  {0xC6, true},  {0xC7, true},  {0x81, true},
                 {0x84, true},  {0x8B, true},  {0xCC, true},  {0x8E, true},  {0xC1, true},
                 {0x07, true},  {0x46, false}, {0x47, false}, {0x80, false}, {0xC0, false},
                 {0x83, false}, {0xC3, false}, {0x85, false}, {0x8F, false}, {0xC5, false}};
    std::vector<kit::Logical> drives;
    for (const auto &c : cases)
        drives.push_back(kit::Logical{c.type, 16});
    kit::Image image(ss(), 2048);
    // Twenty drives of 16 sectors, each behind a gap of 16, take 640 sectors and end at 704, well
    // inside the disk.
    image.Standard(drives, 64, 16);
    const DriveLayout layout = Read(AddDisk(image, "disk.img"));
    ASSERT_EQ(layout.count, 4u * (1 + std::size(cases)));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const PARTITION_INFORMATION &e = layout.entries[4 + 4 * k];
        EXPECT_EQ(e.PartitionType, cases[k].type);
        EXPECT_EQ(e.RecognizedPartition, cases[k].recognized) << "type " << int{cases[k].type};
        // Types 0x85, 0x8F and 0xC5 count here too: they are neither links nor empty, so the
        // numbers run on without a hole.
        EXPECT_EQ(e.PartitionNumber, k + 1) << "numbered as any partition";
    }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, LayoutRead, ::testing::Values(512u, 4096u));

class LayoutBuffer : public kit::MachineTest {};

// 600 EBRs make 2,404 entries: more than 65,536 bytes hold, fewer than 131,072.
TEST_F(LayoutBuffer, LongChainNeedsTheLargerBuffer) {
    const HANDLE h = OpenDisk(AddDisk(plat_test::DenseChain(512, 600), "chain.img"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The MBR and 600 EBRs are 601 tables: 8 + 32 * 4 * 601 = 76,936 bytes.
    const DWORD needed = 8 + 32 * 4 * 601;
    DriveLayout layout;
    DWORD error = 0;
    // One byte short must fail just like the far smaller buffer, and no partial layout is
    // returned.
    for (DWORD size : {65536u, needed - 1}) {
        EXPECT_FALSE(GetLayout(h, &layout, &error, size)) << size;
        EXPECT_EQ(error, ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(layout.bytes_returned, 0u);
    }
    for (DWORD size : {needed, 131072u}) {
        ASSERT_TRUE(GetLayout(h, &layout, &error, size)) << size;
        EXPECT_EQ(layout.count, 4u * 601);
        EXPECT_EQ(layout.bytes_returned, needed);
        EXPECT_EQ(layout.entries[4 * 600].PartitionNumber, 600u);
        // EBR k, counted from 0, lies at sector 1 + 2k with its drive in the sector behind it. The
        // last EBR is at 1199, so its drive starts at sector 1200.
        EXPECT_EQ(layout.entries[4 * 600].StartingOffset.QuadPart, (1 + 2 * 599 + 1) * 512);
    }
    CloseHandle(h);
}

// sfdisk (512) and fdisk -b 4096 write the tables; the layout must say what
// they were told.
class SfdiskLayout : public kit::MachineTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SfdiskLayout, LayoutMatchesWhatTheToolWasTold) {
    const uint32_t ss = GetParam();
    const std::string path = ImagePath("sfdisk.img");
    kit::Image(ss, 1).Save(path);
    // Grows the one-sector file to 262,144 sectors, 128 MiB or 1 GiB by sector size; the added
    // part reads as zeros.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(ss) * 262144), 0);
    struct Part {
        int number;
        uint64_t start;
        uint64_t size;
        uint8_t type;
    };
    const Part told[] = {{1, 2048, 4096, 0x83},   {2, 8192, 100000, 0x05}, {5, 10240, 20000, 0x06},
                         {6, 32768, 30000, 0x83}, {7, 65536, 10000, 0x07}, {8, 80000, 20000, 0x0B}};
    std::string script = "label: dos\nlabel-id: 0x1234abcd\nunit: sectors\n\n";
    char line[160];
    for (const Part &p : told) {
        std::snprintf(line, sizeof line, "%s%d : start=%llu, size=%llu, type=%x\n", path.c_str(),
                      p.number, static_cast<unsigned long long>(p.start),
                      static_cast<unsigned long long>(p.size), p.type);
        script += line;
    }
    ASSERT_TRUE(kit::RunSfdisk(path, script, ss));

    const HANDLE h = OpenDisk(AddDiskFile(path, ss));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DriveLayout layout;
    DWORD error = 0;
    ASSERT_TRUE(GetLayout(h, &layout, &error)) << error;
    CloseHandle(h);

    EXPECT_EQ(layout.signature, 0x1234abcdu);
    // The MBR and one EBR for each of the four logical drives.
    ASSERT_EQ(layout.count, 4u * 5);
    // Primary entries in their slots; logical drives first in each EBR's table.
    const size_t where[] = {0, 1, 4, 8, 12, 16};
    // The tool numbers logical drives from 5, but here they go on from the primaries: partition 5
    // is number 2, because the extended partition has none.
    const uint32_t numbers[] = {1, 0, 2, 3, 4, 5};
    const std::vector<uint8_t> file = kit::ReadFile(path);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("partition " + std::to_string(told[i].number));
        const PARTITION_INFORMATION &e = layout.entries[where[i]];
        EXPECT_EQ(e.StartingOffset.QuadPart, static_cast<LONGLONG>(told[i].start * ss));
        EXPECT_EQ(e.PartitionLength.QuadPart, static_cast<LONGLONG>(told[i].size * ss));
        EXPECT_EQ(e.PartitionType, told[i].type);
        EXPECT_EQ(e.PartitionNumber, numbers[i]);
        if (told[i].number < 5) {
            EXPECT_EQ(e.HiddenSectors, told[i].start);
            continue;
        }
        // The hidden sectors lead back to the EBR that describes this drive.
        ASSERT_LT(e.HiddenSectors, told[i].start);
        // The tool chooses where its EBRs go, so the place is worked out from the layout. The
        // bytes there then prove it: the mark at 510, also on 4096-byte sectors, and the first
        // entry's type at 446 + 4.
        const size_t ebr = static_cast<size_t>((told[i].start - e.HiddenSectors) * ss);
        EXPECT_EQ(file[ebr + 510], 0x55);
        EXPECT_EQ(file[ebr + 511], 0xAA);
        EXPECT_EQ(file[ebr + 446 + 4], told[i].type);
    }
    // And util-linux reads the same partitions back.
    std::vector<kit::ToolPartition> parts;
    ASSERT_TRUE(kit::ReadPartitionsWithTool(path, &parts, ss));
    ASSERT_EQ(parts.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(parts[i].start, told[i].start);
        EXPECT_EQ(parts[i].type, told[i].type);
    }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, SfdiskLayout, ::testing::Values(512u, 4096u));

} // namespace
