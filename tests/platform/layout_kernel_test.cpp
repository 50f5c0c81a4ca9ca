// Layouts that readers of MBR/EBR tables take differently, each with what the
// layout request gives: garbage in the 3rd and 4th entries of an EBR (which no
// reader lets spoil a disk), Linux's extended type 0x85, a second extended
// partition in the MBR and a link of length 0. Where the reader agrees with the
// Linux kernel, libblkid (whose reader follows the kernel's) must find the same
// partitions; where it departs from it, the case says why.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "disk_access.h"
#include "kit/machine_test.h"
#include "kit/outside_tools.h"

// Named, as the unit is built together with the other layout tests.
namespace odd_layouts {
namespace {

using plat_test::DriveLayout;

// Disk of 2048 sectors; extended partition [64, 1024) with EBRs at 64, 384 and
// 704 and a logical drive of 256 sectors 64 sectors behind each.
constexpr uint64_t kDiskSectors = 2048;
constexpr uint32_t kExtStart = 64;

// An entry in use: its index in the layout, start and length in sectors, type
// and partition number.
struct InUse {
    size_t index;
    uint64_t start;
    uint64_t sectors;
    uint8_t type;
    uint32_t number;
};

struct OddCase {
    const char *name;
    std::function<void(diskimage::Image &, const std::vector<diskimage::Placed> &)> tamper;
    size_t count;               // entries of the layout
    std::vector<InUse> in_use;  // every entry not empty, in layout order
    bool as_kernel;             // libblkid finds the same data partitions
};

// The three logical drives of the untouched layout, at the entries and with
// the numbers of a chain of three EBRs.
InUse Drive(size_t k, uint32_t number) {
    return InUse{4 + 4 * k, 128 + 320 * k, 256, 6, number};
}
const InUse kExtended{0, kExtStart, 960, 5, 0};
InUse Link(size_t k) { return InUse{5 + 4 * k, 384 + 320 * k, 320, 5, 0}; }

const OddCase kCases[] = {
    {"PartitionPastTheDiskInTheFourthEntry",
     [](diskimage::Image &im, const std::vector<diskimage::Placed> &p) {
         im.SetEntry(p[0].ebr, 3, {0, 0x83, 4000, 10});
     },
     16, {kExtended, Drive(0, 1), Link(0), Drive(1, 2), Link(1), Drive(2, 3)}, true},
    {"MountedTypePastTheExtendedPartitionInTheThirdEntry",
     [](diskimage::Image &im, const std::vector<diskimage::Placed> &p) {
         im.SetEntry(p[1].ebr, 2, {0, 0x07, 600, 100}); // 384 + 600 + 100 > 1024
     },
     16, {kExtended, Drive(0, 1), Link(0), Drive(1, 2), Link(1), Drive(2, 3)}, true},
    {"EntryWrappingAroundInTheFourthEntry",
     [](diskimage::Image &im, const std::vector<diskimage::Placed> &p) {
         im.SetEntry(p[2].ebr, 3, {0, 0x0C, 0xFFFFFFF0u, 0x20});
     },
     16, {kExtended, Drive(0, 1), Link(0), Drive(1, 2), Link(1), Drive(2, 3)}, true},
    {"PartitionInsideTheExtendedPartitionInTheThirdEntry",
     [](diskimage::Image &im, const std::vector<diskimage::Placed> &p) {
         im.SetEntry(p[1].ebr, 2, {0, 0x83, 100, 50});
     },
     16,
     {kExtended, Drive(0, 1), Link(0), Drive(1, 2), Link(1), InUse{10, 484, 50, 0x83, 3},
      Drive(2, 4)},
     true},
    {"LinkPastTheDiskInTheFourthEntryOfTheLastEbr",
     [](diskimage::Image &im, const std::vector<diskimage::Placed> &p) {
         im.SetEntry(p[2].ebr, 3, {0, 0x05, 5000, 10});
     },
     16, {kExtended, Drive(0, 1), Link(0), Drive(1, 2), Link(1), Drive(2, 3)}, true},
    {"LinkBackToTheFirstEbrInTheThirdEntryOfTheLastEbr",
     [](diskimage::Image &im, const std::vector<diskimage::Placed> &p) {
         im.SetEntry(p[2].ebr, 2, {0, 0x05, 0, 320});
     },
     16, {kExtended, Drive(0, 1), Link(0), Drive(1, 2), Link(1), Drive(2, 3)}, true},
    // The link is the first entry of an extended type, in any place: the last
    // EBR (its drive made shorter) links a fourth one from its third entry.
    {"LinkInTheThirdEntry",
     [](diskimage::Image &im, const std::vector<diskimage::Placed> &p) {
         im.SetEntry(p[2].ebr, 0, {0, 0x06, 64, 100});
         im.SetEntry(p[2].ebr, 2, {0, 0x05, 900 - kExtStart, 124});
         im.SetEntry(900, 0, {0, 0x06, 10, 100});
     },
     20,
     {kExtended, Drive(0, 1), Link(0), Drive(1, 2), Link(1), InUse{12, 768, 100, 6, 3},
      InUse{14, 900, 124, 5, 0}, InUse{16, 910, 100, 6, 4}},
     true},
    // Only a link's start leads to the next EBR, whatever its length: the
    // layout's text knows an entry as empty by its type 0 alone, and libfdisk
    // follows such a link too. The kernel and libblkid end the chain there.
    {"LinkOfLengthZero",
     [](diskimage::Image &im, const std::vector<diskimage::Placed> &p) {
         im.SetEntry(p[0].ebr, 1, {0, 0x05, 320, 0});
     },
     16,
     {kExtended, Drive(0, 1), InUse{5, 384, 0, 5, 0}, Drive(1, 2), Link(1), Drive(2, 3)},
     false},
    // 0x85 is Linux's extended type: the system reads no chain behind it and
    // numbers it as a partition; the kernel reads the chain.
    {"LinuxExtendedPartitionInTheMbr",
     [](diskimage::Image &im, const std::vector<diskimage::Placed> &) {
         im.SetEntry(0, 0, {0, 0x85, kExtStart, 960});
     },
     4, {InUse{0, kExtStart, 960, 0x85, 1}}, false},
    // A link of type 0x85 is a partition counted from its own EBR (the first
    // EBR's lands on the second EBR); the chain ends there.
    {"LinuxExtendedLinkInsideTheExtendedPartition",
     [](diskimage::Image &im, const std::vector<diskimage::Placed> &p) {
         im.SetEntry(p[0].ebr, 1, {0, 0x85, 320, 320});
     },
     8, {kExtended, Drive(0, 1), InUse{5, 384, 320, 0x85, 2}}, false},
    // Only the chain behind the first extended entry of the MBR is read; the
    // kernel reads both. (The scan refuses such a disk.)
    {"SecondExtendedPartitionInTheMbr",
     [](diskimage::Image &im, const std::vector<diskimage::Placed> &) {
         im.SetEntry(0, 2, {0, 0x05, 1100, 600});
         im.SetEntry(1100, 0, {0, 0x06, 64, 256});
     },
     16,
     {kExtended, InUse{2, 1100, 600, 5, 0}, Drive(0, 1), Link(0), Drive(1, 2), Link(1),
      Drive(2, 3)},
     false},
};

class OddLayout : public kit::MachineTest, public ::testing::WithParamInterface<OddCase> {};

TEST_P(OddLayout, ReadsAsTheCaseSays) {
    const OddCase &c = GetParam();
    diskimage::Image image(512, kDiskSectors);
    const std::vector<diskimage::Placed> placed =
        image.Standard({{6, 256}, {6, 256}, {6, 256}}, kExtStart, 64);
    ASSERT_EQ(placed[2].ebr, 704u);
    c.tamper(image, placed);
    const std::string path = ImagePath("odd.img");
    ASSERT_TRUE(image.Save(path));

    const HANDLE h = plat_test::OpenDisk(AddDiskFile(path, 512));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DriveLayout layout;
    DWORD error = 0;
    const bool read = plat_test::GetLayout(h, &layout, &error);
    CloseHandle(h);
    ASSERT_TRUE(read) << "error " << error;
    ASSERT_EQ(layout.count, c.count);
    std::vector<InUse> got;
    for (size_t i = 0; i < layout.entries.size(); ++i) {
        const PARTITION_INFORMATION &e = layout.entries[i];
        if (e.PartitionType == PARTITION_ENTRY_UNUSED) {
            // An entry not taken is all zeros: nothing numbers, mounts or opens it.
            EXPECT_EQ(e.StartingOffset.QuadPart, 0) << i;
            EXPECT_EQ(e.PartitionLength.QuadPart, 0) << i;
            EXPECT_EQ(e.HiddenSectors, 0u) << i;
            EXPECT_EQ(e.PartitionNumber, 0u) << i;
            EXPECT_FALSE(e.RecognizedPartition) << i;
            continue;
        }
        got.push_back(InUse{i, static_cast<uint64_t>(e.StartingOffset.QuadPart) / 512,
                            static_cast<uint64_t>(e.PartitionLength.QuadPart) / 512,
                            e.PartitionType, e.PartitionNumber});
    }
    ASSERT_EQ(got.size(), c.in_use.size());
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE("entry " + std::to_string(c.in_use[k].index));
        EXPECT_EQ(got[k].index, c.in_use[k].index);
        EXPECT_EQ(got[k].start, c.in_use[k].start);
        EXPECT_EQ(got[k].sectors, c.in_use[k].sectors);
        EXPECT_EQ(got[k].type, c.in_use[k].type);
        EXPECT_EQ(got[k].number, c.in_use[k].number);
    }

    std::vector<kit::ToolPartition> kernel;
    ASSERT_TRUE(kit::ReadPartitionsAsKernel(path, &kernel));
    std::vector<kit::ToolPartition> data;
    for (const kit::ToolPartition &p : kernel)
        if (p.type != 0x05 && p.type != 0x0F && p.type != 0x85)
            data.push_back(p);
    std::vector<kit::ToolPartition> ours;
    for (const InUse &u : got)
        if (u.number != 0)
            ours.push_back(kit::ToolPartition{0, u.start, u.sectors, u.type});
    bool same = data.size() == ours.size();
    for (size_t k = 0; same && k < ours.size(); ++k)
        same = data[k].start == ours[k].start && data[k].size == ours[k].size &&
               data[k].type == ours[k].type;
    EXPECT_EQ(same, c.as_kernel) << "libblkid finds " << data.size() << " data partitions";
}

INSTANTIATE_TEST_SUITE_P(Layouts, OddLayout, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OddCase> &info) {
                             return info.param.name;
                         });

} // namespace
} // namespace odd_layouts
