// Regeneration of a node whose partitions all carry names, with the links in
// place and from a DOS device table without them, beside the inventory build
// of the same node; one node per partition count (1,024, 2,048, 4,096 on
// disks of 64 drives), made in a temporary folder. The log path is formed
// once per process, so the nodes share one program link and one log.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "bench_node.h"
#include "kit/image.h"
#include "tobjlib.h"
#include "tobjplat/node/boot.h"

namespace {

constexpr int kDrivesPerDisk = 64;

// A disk of kDrivesPerDisk drives, each stamped with a name of its own.
kit::Image NamedDisk(int disk) {
    std::vector<kit::Logical> drives(kDrivesPerDisk, kit::Logical{.sectors = 8});
    for (int k = 0; k < kDrivesPerDisk; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "D%03dP%04d", disk, k);
        drives[static_cast<size_t>(k)].stamp = name;
    }
    kit::Image image(512, 0);
    image.Standard(drives, 64, 8);
    return image;
}

// The node of `partitions` named partitions, made at its first use.
const bench::BenchNode &NodeOf(int partitions) {
    static std::map<int, std::unique_ptr<bench::BenchNode>> nodes;
    auto &node = nodes[partitions];
    if (!node)
        node = std::make_unique<bench::BenchNode>("tobj-regen-bench",
                                                  partitions / kDrivesPerDisk, NamedDisk);
    node->Use();
    return *node;
}

// The links the regeneration left in force, counted by the inventory it gave.
bool Regenerated(int partitions) {
    DISKINFO *inventory = RegenerateSymbolicLinks();
    int linked = 0;
    for (DISKINFO *d = inventory; d != nullptr; d = d->pNext)
        for (DWORD k = 0; k < d->nSlots; ++k)
            linked += d->pSlots[k].bLinked ? 1 : 0;
    DeleteAllDiskInfo(inventory);
    return linked == partitions;
}

void BM_RegenerateInPlace(benchmark::State &state) {
    const int partitions = static_cast<int>(state.range(0));
    if (!NodeOf(partitions).ok() || !Regenerated(partitions)) {
        state.SkipWithError("cannot set up the node");
        return;
    }
    for (auto _ : state)
        if (!Regenerated(partitions)) {
            state.SkipWithError("the regeneration lost links");
            break;
        }
    state.SetItemsProcessed(state.iterations() * partitions);
}
BENCHMARK(BM_RegenerateInPlace)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

// A boot before each run (not timed) leaves the table without the links; the
// disk registry, written by the first regeneration, keeps drive letters off.
void BM_RegenerateFromEmptyTable(benchmark::State &state) {
    const int partitions = static_cast<int>(state.range(0));
    if (!NodeOf(partitions).ok() || !Regenerated(partitions)) {
        state.SkipWithError("cannot set up the node");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        tobjplat::BootReport report;
        const bool booted = tobjplat::MachineBoot(&report) == ERROR_SUCCESS;
        state.ResumeTiming();
        if (!booted || !Regenerated(partitions)) {
            state.SkipWithError("the boot or the regeneration failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * partitions);
}
BENCHMARK(BM_RegenerateFromEmptyTable)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_InventoryBuild(benchmark::State &state) {
    const int partitions = static_cast<int>(state.range(0));
    if (!NodeOf(partitions).ok()) {
        state.SkipWithError("cannot set up the node");
        return;
    }
    for (auto _ : state) {
        DISKINFO *inventory = GetTarvexObjects();
        int slots = 0;
        for (DISKINFO *d = inventory; d != nullptr; d = d->pNext)
            slots += static_cast<int>(d->nValidSlots);
        DeleteAllDiskInfo(inventory);
        if (slots != partitions) {
            state.SkipWithError("the inventory lacks partitions");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * partitions);
}
BENCHMARK(BM_InventoryBuild)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
