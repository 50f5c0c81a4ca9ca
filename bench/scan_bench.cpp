// The scan of a disk of 1,000 logical drives (open, scan, free) and an inventory
// build over eight such disks, on one node in a temporary folder. The log path is
// formed once per process, so both benchmarks share that node.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_node.h"
#include "diskimage/image.h"
#include "tobjlib.h"

namespace {

constexpr size_t kDrives = 1000;
constexpr int kDisks = 8;

// kDisks disks of kDrives raw logical drives each.
const bench::BenchNode &TheNode() {
    static const bench::BenchNode node("tobj-bench", kDisks, [](int) {
        diskimage::Image image(512, 0);
        image.Standard(std::vector<diskimage::Logical>(kDrives, diskimage::Logical{.sectors = 8}), 64, 8);
        return image;
    });
    return node;
}

void BM_ScanThousandLogicalDrives(benchmark::State &state) {
    if (!TheNode().ok()) {
        state.SkipWithError("cannot set up the node");
        return;
    }
    for (auto _ : state) {
        DISKINFO *disk = QueryOpenPhysicalDisk("PhysicalDrive0");
        PARTINFO *slots = disk != nullptr ? QueryDiskPartitions(disk) : nullptr;
        if (slots == nullptr || disk->nValidSlots != kDrives) {
            DeleteAllDiskInfo(disk);
            state.SkipWithError("the scan failed");
            break;
        }
        benchmark::DoNotOptimize(slots);
        DeleteAllDiskInfo(disk);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kDrives));
}
BENCHMARK(BM_ScanThousandLogicalDrives)->Unit(benchmark::kMillisecond);

void BM_InventoryOfEightDisks(benchmark::State &state) {
    if (!TheNode().ok()) {
        state.SkipWithError("cannot set up the node");
        return;
    }
    for (auto _ : state) {
        DISKINFO *inventory = GetTarvexObjects();
        int disks = 0;
        for (DISKINFO *d = inventory; d != nullptr; d = d->pNext)
            ++disks;
        DeleteAllDiskInfo(inventory);
        if (disks != kDisks) {
            state.SkipWithError("the inventory lacks disks");
            break;
        }
    }
}
BENCHMARK(BM_InventoryOfEightDisks)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
