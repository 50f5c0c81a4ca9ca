// A corrupt EBR chain is an error of the layout request, never a hang or a
// crash. Each guard has its own image, and the parser's reason names the guard
// that fired, so a case cannot pass through a neighbouring guard. A link's size
// is no guard: the chain is followed by the link's start alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "disk_access.h"
#include "formats/layout_codec.h"
#include "base/limits.h"
#include "kit/machine_test.h"

namespace {

using plat_test::DriveLayout;
using plat_test::ImageDisk;
using tobjplat::layout::Layout;
using tobjplat::layout::Outcome;
using tobjplat::layout::Parse;

// Disk of 2048 sectors; extended partition [64, 1024) with EBRs at 64, 384, 704.
constexpr uint64_t kDiskSectors = 2048;
constexpr uint32_t kExtStart = 64;
constexpr uint32_t kExtSize = 960;

struct GuardCase {
    const char *name;
    std::function<void(kit::Image &, const std::vector<kit::Placed> &)> tamper;
    const char *why;
};

class ChainGuard : public kit::MachineTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(ChainGuard, CorruptChainFailsTheRequest) {
    kit::Image image(512, kDiskSectors);
    const std::vector<kit::Placed> placed =
        image.Standard({{6, 256}, {6, 256}, {6, 256}}, kExtStart, 64);
    ASSERT_EQ(placed[1].ebr, 384u);
    GetParam().tamper(image, placed);

    ImageDisk disk(image);
    Layout layout;
    const Outcome outcome = Parse(disk, &layout);
    EXPECT_EQ(outcome.error, ERROR_DISK_CORRUPT);
    EXPECT_STREQ(outcome.why, GetParam().why);

    const HANDLE h = plat_test::OpenDisk(AddDisk(image, "corrupt.img"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DriveLayout read;
    DWORD error = 0;
    EXPECT_FALSE(plat_test::GetLayout(h, &read, &error));
    EXPECT_EQ(error, ERROR_DISK_CORRUPT);
    CloseHandle(h);
}

// Link fields are relative to the extended partition's start.
uint32_t LinkTo(uint64_t sector) { return static_cast<uint32_t>(sector - kExtStart); }

const GuardCase kGuards[] = {
    {"LinkBackToAnEarlierEbr",
     [](kit::Image &im, const std::vector<kit::Placed> &p) {
         im.SetEntry(p[2].ebr, 1, {0, 5, LinkTo(p[0].ebr), 320});
     },
     "an EBR is met twice: the chain loops"},
    {"LinkToItself",
     [](kit::Image &im, const std::vector<kit::Placed> &p) {
         im.SetEntry(p[1].ebr, 1, {0, 5, LinkTo(p[1].ebr), 320});
     },
     "an EBR is met twice: the chain loops"},
    {"ExtendedPartitionAtTheMbr",
     [](kit::Image &im, const std::vector<kit::Placed> &) {
         im.SetEntry(0, 0, {0, 5, 0, 1024});
     },
     "an EBR is met twice: the chain loops"},
    {"FirstEbrBeyondTheDisk",
     [](kit::Image &im, const std::vector<kit::Placed> &) {
         im.SetEntry(0, 0, {0, 5, static_cast<uint32_t>(kDiskSectors), 0});
     },
     "an EBR lies outside the disk"},
    {"EbrPastTheExtendedPartition",
     [](kit::Image &im, const std::vector<kit::Placed> &p) {
         im.SetEntry(p[1].ebr, 1, {0, 5, kExtSize, 0});
     },
     "an EBR lies outside the extended partition"},
    {"EmptyExtendedPartition",
     [](kit::Image &im, const std::vector<kit::Placed> &) {
         im.SetEntry(0, 0, {0, 5, kExtStart, 0});
     },
     "an EBR lies outside the extended partition"},
    {"LogicalDriveBeyondTheDisk",
     [](kit::Image &im, const std::vector<kit::Placed> &p) {
         im.SetEntry(p[1].ebr, 0, {0, 6, 0xFFFFFF00u, 256});
     },
     "an EBR entry lies outside the disk"},
    {"LogicalDrivePastTheExtendedPartition",
     [](kit::Image &im, const std::vector<kit::Placed> &p) {
         im.SetEntry(p[2].ebr, 0, {0, 6, 64, 400}); // 704 + 64 + 400 > 1024
     },
     "an EBR entry lies outside the extended partition"},
    // Linux's extended type links no EBR here: counted from its own EBR, the
    // link of the second EBR runs past the extended partition, or the disk.
    {"LinuxExtendedLinkPastTheExtendedPartition",
     [](kit::Image &im, const std::vector<kit::Placed> &p) {
         im.SetEntry(p[1].ebr, 1, {0, 0x85, LinkTo(p[2].ebr), 320});
     },
     "an EBR entry of type 0x85 (Linux extended) lies outside the extended partition: only "
     "types 5 and 15 link EBRs, so it counts from its own EBR as a partition"},
    {"LinuxExtendedLinkPastTheDisk",
     [](kit::Image &im, const std::vector<kit::Placed> &p) {
         im.SetEntry(p[1].ebr, 1, {0, 0x85, 2000, 10});
     },
     "an EBR entry of type 0x85 (Linux extended) lies outside the disk: only types 5 and 15 "
     "link EBRs, so it counts from its own EBR as a partition"},
    {"MbrEntryPastTheEndOfTheDisk",
     [](kit::Image &im, const std::vector<kit::Placed> &) {
         im.SetEntry(0, 2, {0, 0x83, static_cast<uint32_t>(kDiskSectors) - 10, 11});
     },
     "an MBR entry lies outside the disk"},
};

INSTANTIATE_TEST_SUITE_P(Guards, ChainGuard, ::testing::ValuesIn(kGuards),
                         [](const ::testing::TestParamInfo<GuardCase> &info) {
                             return info.param.name;
                         });

// util-linux makes the chain (extended partition 1, logical drives 5, 6, 7);
// the test kit then stretches one entry of an EBR past the extended partition.
class SfdiskChain : public kit::MachineTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    static constexpr uint64_t kExtendedStart = 2048;
    static constexpr uint64_t kExtendedSize = 60000;

    uint32_t ss() const { return GetParam(); }

    void SetUp() override {
        kit::MachineTest::SetUp();
        path_ = ImagePath("sfdisk.img");
        kit::Image(ss(), 1).Save(path_);
        ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(ss()) * 131072), 0);
        const std::string p = path_;
        const std::string script = "label: dos\nunit: sectors\n\n" + p +
                                   "1 : start=2048, size=60000, type=5\n" + p +
                                   "5 : start=4096, size=10000, type=6\n" + p +
                                   "6 : start=16384, size=10000, type=6\n" + p +
                                   "7 : start=32768, size=10000, type=83\n";
        ASSERT_TRUE(kit::RunSfdisk(path_, script, ss()));
        kit::Image image = kit::Image::Load(path_, ss());
        ASSERT_EQ(image.GetEntry(0, 0).start, kExtendedStart);
        ebrs_.push_back(kExtendedStart);
        for (int k = 0; k < 2; ++k)
            ebrs_.push_back(kExtendedStart + image.GetEntry(ebrs_.back(), 1).start);
        ASSERT_TRUE(kit::ReadPartitionsWithTool(path_, &told_, ss()));
        ASSERT_EQ(told_.size(), 4u);
        disk_ = AddDiskFile(path_, ss());
    }

    // Changes entry `index` of the table in sector `lba` of the image file.
    void Tamper(uint64_t lba, int index, const std::function<void(kit::TableEntry &)> &change) {
        kit::Image image = kit::Image::Load(path_, ss());
        kit::TableEntry entry = image.GetEntry(lba, index);
        change(entry);
        image.SetEntry(lba, index, entry);
        image.Save(path_);
    }

    bool Read(DriveLayout *layout, DWORD *error) {
        const HANDLE h = plat_test::OpenDisk(disk_);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        const bool ok = plat_test::GetLayout(h, layout, error);
        CloseHandle(h);
        return ok;
    }

    std::string path_;
    std::vector<uint64_t> ebrs_;
    std::vector<kit::ToolPartition> told_;
    int disk_ = -1;
};

// The next EBR is found by the link's start alone, as the kernel and libfdisk
// find it; the size of the link may run past the extended partition, even past
// the disk, and the layout reads and writes back as it is.
TEST_P(SfdiskChain, LinkRunningPastTheExtendedPartitionIsFollowed) {
    DriveLayout before;
    DWORD error = 0;
    ASSERT_TRUE(Read(&before, &error)) << error;
    ASSERT_EQ(before.count, 16u);
    const uint64_t past_the_end = kExtendedStart + kExtendedSize - ebrs_[2] + 1000;
    for (const uint32_t size : {static_cast<uint32_t>(past_the_end), 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        Tamper(ebrs_[1], 1, [size](kit::TableEntry &link) { link.size = size; });
        // The link of table 2 is entry 9; nothing else changes.
        std::vector<PARTITION_INFORMATION> expected = before.entries;
        expected[9].PartitionLength.QuadPart = LONGLONG{size} * ss();
        DriveLayout after;
        ASSERT_TRUE(Read(&after, &error)) << error;
        ASSERT_EQ(after.count, before.count);
        EXPECT_EQ(std::memcmp(after.entries.data(), expected.data(),
                              sizeof(PARTITION_INFORMATION) * expected.size()),
                  0);

        std::vector<kit::ToolPartition> parts;
        ASSERT_TRUE(kit::ReadPartitionsWithTool(path_, &parts, ss()));
        ASSERT_EQ(parts.size(), told_.size()) << "util-linux follows the link too";
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].start, told_[i].start);
            EXPECT_EQ(parts[i].size, told_[i].size);
        }

        std::vector<PARTITION_INFORMATION> marked = after.entries;
        for (PARTITION_INFORMATION &e : marked)
            e.RewritePartition = TRUE;
        const HANDLE h = plat_test::OpenDisk(disk_);
        EXPECT_TRUE(plat_test::SetLayout(h, after.signature, marked, &error)) << error;
        CloseHandle(h);
        DriveLayout again;
        ASSERT_TRUE(Read(&again, &error)) << error;
        EXPECT_EQ(std::memcmp(again.entries.data(), expected.data(),
                              sizeof(PARTITION_INFORMATION) * expected.size()),
                  0);
    }
}

// A logical drive is a partition in its own right: one that runs past the
// extended partition stays a corrupt layout.
TEST_P(SfdiskChain, LogicalDriveRunningPastTheExtendedPartitionIsCorrupt) {
    const uint64_t drive_start =
        ebrs_[1] + kit::Image::Load(path_, ss()).GetEntry(ebrs_[1], 0).start;
    const uint32_t size = static_cast<uint32_t>(kExtendedStart + kExtendedSize - drive_start + 1);
    Tamper(ebrs_[1], 0, [size](kit::TableEntry &drive) { drive.size = size; });
    DriveLayout layout;
    DWORD error = 0;
    EXPECT_FALSE(Read(&layout, &error));
    EXPECT_EQ(error, ERROR_DISK_CORRUPT);

    kit::Image image = kit::Image::Load(path_, ss());
    ImageDisk disk(image);
    Layout parsed;
    EXPECT_STREQ(Parse(disk, &parsed).why, "an EBR entry lies outside the extended partition");
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, SfdiskChain, ::testing::Values(512u, 4096u));

TEST(ChainLimit, ChainAtTheLimitParsesAndOneMoreFails) {
    const uint32_t limit = tobjplat::limits::kMaxChainedEbrs;
    kit::Image at_limit = plat_test::DenseChain(512, limit);
    ImageDisk disk(at_limit);
    Layout layout;
    const Outcome ok = Parse(disk, &layout);
    ASSERT_EQ(ok.error, ERROR_SUCCESS) << ok.why;
    EXPECT_EQ(layout.entries.size(), 4u * (limit + 1));

    kit::Image beyond = plat_test::DenseChain(512, limit + 1);
    ImageDisk too_long(beyond);
    const Outcome refused = Parse(too_long, &layout);
    EXPECT_EQ(refused.error, ERROR_DISK_CORRUPT);
    EXPECT_STREQ(refused.why, "the EBR chain is longer than the limit");
}

// Past the limit the chain may go on only because the next sector lacks the
// mark: a chain of exactly the limit whose last link leads nowhere still parses.
TEST(ChainLimit, LinkPastTheLimitToASectorWithoutMarkParses) {
    const uint32_t limit = tobjplat::limits::kMaxChainedEbrs;
    kit::Image image = plat_test::DenseChain(512, limit + 1);
    image.SetBootSignature(1 + 2 * uint64_t{limit}, false);
    ImageDisk disk(image);
    Layout layout;
    EXPECT_EQ(Parse(disk, &layout).error, ERROR_SUCCESS);
    EXPECT_EQ(layout.entries.size(), 4u * (limit + 1));
}

class ChainLimitRequest : public kit::MachineTest {};

TEST_F(ChainLimitRequest, OverlongChainIsCorruptThroughTheRequest) {
    const HANDLE h = plat_test::OpenDisk(
        AddDisk(plat_test::DenseChain(512, tobjplat::limits::kMaxChainedEbrs + 1), "long.img"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DriveLayout layout;
    DWORD error = 0;
    EXPECT_FALSE(plat_test::GetLayout(h, &layout, &error, 1 << 20));
    EXPECT_EQ(error, ERROR_DISK_CORRUPT);
    CloseHandle(h);
}

// Only entries in use are checked: the fields of an empty entry mean nothing.
TEST(LayoutEntries, EmptyOnesAreNotChecked) {
    kit::Image image(512, kDiskSectors);
    const std::vector<kit::Placed> placed = image.Standard({{6, 256}, {6, 256}}, kExtStart, 64);
    image.SetEntry(0, 3, {0, 0, 0xFFFFFFF0u, 0xFFFFFFF0u});
    image.SetEntry(placed[0].ebr, 2, {0, 0, 0xFFFFFFF0u, 0xFFFFFFF0u});
    ImageDisk disk(image);
    Layout layout;
    const Outcome outcome = Parse(disk, &layout);
    EXPECT_EQ(outcome.error, ERROR_SUCCESS) << outcome.why;
    EXPECT_EQ(layout.entries.size(), 12u);
}

} // namespace
