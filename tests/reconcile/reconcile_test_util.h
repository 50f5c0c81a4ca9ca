// Helpers of the reconciliation tests: inventories made in the test from a few
// slot descriptions, so that each case shows exactly the records it needs.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tobjlib.h"

namespace rectest {

constexpr int64_t kMiB = 1 << 20;

// An inventory of the library, freed with DeleteAllDiskInfo.
struct InventoryDeleter {
    void operator()(DISKINFO *first) const { DeleteAllDiskInfo(first); }
};
using Inventory = std::unique_ptr<DISKINFO, InventoryDeleter>;

// One slot of a made inventory.
struct Slot {
    bool valid = true;
    std::string link{};      // szLinkName
    std::string requested{}; // szNewLinkName
    std::string path{};      // szDevicePath
    int64_t start = 0;       // StartingOffset
    int64_t length = 0;      // PartitionLength
};

// An inventory of records held by the test (never given to DeleteAllDiskInfo),
// chained in the order the disks are added.
class MadeInventory {
public:
    DISKINFO *AddDisk(DWORD signature, const std::vector<Slot> &slots);
    DISKINFO *first() { return disks_.empty() ? nullptr : &disks_.front(); }

private:
    std::deque<DISKINFO> disks_;
    std::deque<std::vector<PARTINFO>> slots_;
};

} // namespace rectest
