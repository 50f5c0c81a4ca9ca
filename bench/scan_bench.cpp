// The scan of a disk of 1,000 logical drives (open, scan, free) and an inventory
// build over eight such disks, on one node in a temporary folder. The log path is
// formed once per process, so both benchmarks share that node.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "kit/image.h"
#include "kit/node.h"
#include "tobjlib.h"
#include "tobjplat/machine.h"

namespace {

constexpr size_t kDrives = 1000;

// A node with `disks` disks of kDrives raw logical drives each; the program is
// linked into it so that the log lands in the node's folder.
class Node {
public:
    explicit Node(int disks) {
        std::string why;
        ok_ = kit::MakeNode("tobj-bench", &root_, &why);

        kit::Image image(512, 0);
        image.Standard(std::vector<kit::Logical>(kDrives, kit::Logical{.sectors = 8}), 64, 8);
        for (int i = 0; ok_ && i < disks; ++i) {
            tobjplat::DiskConfig config;
            config.number = i;
            config.path = root_ + "/disk" + std::to_string(i) + ".img";
            image.Save(config.path);
            ok_ = tobjplat::MachineAddDisk(&config) == ERROR_SUCCESS;
        }
    }
    ~Node() {
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }
    bool ok() const { return ok_; }

private:
    std::string root_;
    bool ok_ = false;
};

constexpr int kDisks = 8;

const Node &TheNode() {
    static const Node node(kDisks);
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
