// Helpers of the reconciliation tests: inventories made in the test from a few
// slot descriptions, so that each case shows exactly the records it needs.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tobjlib.h"

namespace rectest {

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

// A partition entry of a disk registry value.
struct RegPartition {
    int64_t start = 0;
    int64_t length = 0;
    uint8_t letter = 0; // DriveLetter
    uint8_t assign = 1; // AssignDriveLetter
};

// A disk description of a disk registry value.
struct RegDisk {
    uint32_t signature = 0;
    std::vector<RegPartition> partitions{};
};

// Where a made value put things.
struct RegPlaces {
    size_t disk_count;                  // offset of NumberOfDisks
    std::vector<size_t> descriptions{}; // offset of each disk description
    std::vector<size_t> entries{};      // offset of each partition entry, in order
};

// Byte offsets inside a partition entry, as the value's layout has them.
constexpr size_t kDriveLetterAt = 40;
constexpr size_t kAssignDriveLetterAt = 41;
constexpr size_t kEntryBytes = 52;

// A disk registry value as NT 4.0 keeps it: a 44-byte configuration header
// pointing at the disk registry behind it, the disk descriptions, and
// `trailing` bytes of a fault-tolerance section. Every byte the layout does not
// give a meaning here (other header fields, the entries' other fields, the
// trailing section) holds a pattern, so that a test sees any change to it.
std::vector<uint8_t> DiskRegistryValue(const std::vector<RegDisk> &disks, size_t trailing = 24,
                                       RegPlaces *places = nullptr);

void PutLe16(std::vector<uint8_t> &bytes, size_t at, uint16_t value);
void PutLe32(std::vector<uint8_t> &bytes, size_t at, uint32_t value);

// The offsets at which `a` and `b` (of one length) differ.
std::vector<size_t> DifferingBytes(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

} // namespace rectest
