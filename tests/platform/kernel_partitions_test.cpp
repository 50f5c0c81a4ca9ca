// The kernel's partitions planned from a drive layout: numbered as Linux's MBR
// reader numbers them, whatever the layout holds before a drive.
#include "tobjplat/node/kernel_partitions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tobjplat::KernelPartition;

constexpr uint64_t kUnit = 512;

// An entry of `units` 512-byte units from unit `start`.
PARTITION_INFORMATION KernelEntry(uint64_t start, uint64_t units, BYTE type) {
    PARTITION_INFORMATION e{};
    e.StartingOffset.QuadPart = static_cast<LONGLONG>(start * kUnit);
    e.PartitionLength.QuadPart = static_cast<LONGLONG>(units * kUnit);
    e.PartitionType = type;
    return e;
}

// The standard chain as the platform reads it: the MBR's extended partition
// from unit 2048, then per drive an EBR one MiB in front of it holding the
// drive and the link to the next EBR. `sizes` in units; 0 makes a zero-length
// drive, and a negative size an EBR without a drive.
std::vector<PARTITION_INFORMATION> KernelChain(const std::vector<long> &sizes) {
    std::vector<PARTITION_INFORMATION> entries(4);
    uint64_t ebr = 2048;
    std::vector<uint64_t> ebrs;
    for (const long size : sizes) {
        ebrs.push_back(ebr);
        ebr += 2048 + static_cast<uint64_t>(size > 0 ? size : 0);
    }
    entries[0] = KernelEntry(2048, ebr - 2048, PARTITION_EXTENDED);
    for (size_t k = 0; k < sizes.size(); ++k) {
        std::vector<PARTITION_INFORMATION> table(4);
        if (sizes[k] >= 0)
            table[0] = KernelEntry(ebrs[k] + 2048, static_cast<uint64_t>(sizes[k]), PARTITION_HUGE);
        if (k + 1 < sizes.size())
            table[1] = KernelEntry(ebrs[k + 1], 2048 + static_cast<uint64_t>(sizes[k + 1] > 0 ? sizes[k + 1] : 0),
                                   PARTITION_EXTENDED);
        entries.insert(entries.end(), table.begin(), table.end());
    }
    return entries;
}

// "number:start+size ..." of a plan.
std::string KernelPlanText(const std::vector<KernelPartition> &plan) {
    std::string text;
    for (const KernelPartition &p : plan)
        text += (text.empty() ? "" : " ") + std::to_string(p.number) + ":" + std::to_string(p.start) +
                "+" + std::to_string(p.size);
    return text;
}

struct KernelPlanCase {
    const char *name;
    std::vector<PARTITION_INFORMATION> entries;
    uint32_t sector_size;
    const char *plan;
};

class KernelPlan : public ::testing::TestWithParam<KernelPlanCase> {};

TEST_P(KernelPlan, NumbersAsLinuxReadsTheTables) {
    EXPECT_EQ(KernelPlanText(tobjplat::KernelPartitionsOf(GetParam().entries, GetParam().sector_size)),
              GetParam().plan);
}

std::vector<PARTITION_INFORMATION> KernelPrimaries() {
    std::vector<PARTITION_INFORMATION> e = KernelChain({100});
    // Slot 2 holds the extended partition, slots 1 and 4 data, slot 3 nothing.
    e[1] = e[0];
    e[0] = KernelEntry(64, 1000, PARTITION_IFS);
    e[3] = KernelEntry(200000, 500, PARTITION_HUGE);
    return e;
}

std::vector<PARTITION_INFORMATION> KernelSecondDataEntries() {
    std::vector<PARTITION_INFORMATION> e = KernelChain({100, 100});
    // In the first EBR (unit 2048, its room the whole extended partition):
    // entry 3 inside that room counts, entry 4 beyond the extended end not.
    e[4 + 2] = KernelEntry(2048 + 2048 + 100, 50, PARTITION_HUGE);
    e[4 + 3] = KernelEntry(900000, 50, PARTITION_HUGE);
    return e;
}

std::vector<PARTITION_INFORMATION> KernelZeroLinkSize() {
    std::vector<PARTITION_INFORMATION> e = KernelChain({100, 100, 100});
    e[4 + 1].PartitionLength.QuadPart = 0; // the kernel follows no link of zero length
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, KernelPlan,
    ::testing::Values(
        KernelPlanCase{"ThreeDrives", KernelChain({100, 200, 300}), 512,
                       "1:2048+2 5:4096+100 6:6244+200 7:8492+300"},
        KernelPlanCase{"ZeroLengthDriveFirst", KernelChain({0, 200, 300}), 512,
                       "1:2048+2 5:6144+200 6:8392+300"},
        KernelPlanCase{"EmptyEbrBetween", KernelChain({100, -1, 300}), 512,
                       "1:2048+2 5:4096+100 6:8292+300"},
        KernelPlanCase{"PrimariesByTheirSlots", KernelPrimaries(), 512,
                       "1:64+1000 2:2048+2 4:200000+500 5:4096+100"},
        KernelPlanCase{"ExtendedStubIsOneSectorOf4096Bytes", KernelChain({100}), 4096,
                       "1:2048+8 5:4096+100"},
        KernelPlanCase{"LastTwoEntriesOnlyInsideTheirRoom", KernelSecondDataEntries(), 512,
                       "1:2048+2 5:4096+100 6:4196+50 7:6244+100"},
        KernelPlanCase{"ZeroLengthLinkEndsTheChain", KernelZeroLinkSize(), 512, "1:2048+2 5:4096+100"},
        KernelPlanCase{"NoExtendedPartition",
                       std::vector<PARTITION_INFORMATION>{KernelEntry(2048, 4096, PARTITION_IFS), {}, {}, {}},
                       512, "1:2048+4096"},
        KernelPlanCase{"NoTablesAtAll", std::vector<PARTITION_INFORMATION>(4), 512, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(KernelPlanLimit, NumbersStopAt255AsTheKernelsDo) {
    const std::vector<KernelPartition> plan =
        tobjplat::KernelPartitionsOf(KernelChain(std::vector<long>(300, 8)), 512);
    ASSERT_EQ(plan.size(), 1u + 251u) << "the stub, then drives 5 to 255";
    EXPECT_EQ(plan.back().number, 255u);
}

TEST(KernelPlanLimit, AHundredEbrsWithoutADriveEndTheReading) {
    std::vector<long> sizes(99, -1);
    sizes.push_back(8); // the 100th EBR in a row: still read
    EXPECT_EQ(tobjplat::KernelPartitionsOf(KernelChain(sizes), 512).size(), 2u);
    sizes.insert(sizes.begin(), -1); // the 101st: given up
    EXPECT_EQ(tobjplat::KernelPartitionsOf(KernelChain(sizes), 512).size(), 1u);
}

} // namespace
