// A corrupt EBR chain is an error of the layout request, never a hang or a
// crash. Each guard has its own image, and the parser's reason names the guard
// that fired, so a case cannot pass through a neighbouring guard.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "disk_access.h"
#include "internal/layout_codec.h"
#include "internal/limits.h"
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
    {"LinkLongerThanTheExtendedPartition",
     [](kit::Image &im, const std::vector<kit::Placed> &p) {
         im.SetEntry(p[0].ebr, 1, {0, 5, LinkTo(p[1].ebr), 1000});
     },
     "an EBR entry lies outside the extended partition"},
    {"SpareEbrEntryBeyondTheDisk",
     [](kit::Image &im, const std::vector<kit::Placed> &p) {
         im.SetEntry(p[0].ebr, 3, {0, 0x83, 4000, 10});
     },
     "an EBR entry lies outside the disk"},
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
