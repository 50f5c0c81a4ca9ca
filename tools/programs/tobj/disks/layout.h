// A disk's drive layout as the node's system reports it
// (IOCTL_DISK_GET_DRIVE_LAYOUT on \\.\PhysicalDrive<n>).
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tobj {

struct DriveLayout {
    DWORD error = ERROR_SUCCESS; // of the open or the request; the rest is empty then
    DWORD signature = 0;
    std::vector<PARTITION_INFORMATION> entries;
};

DriveLayout ReadDriveLayout(int disk_number);

// Each table rule of the library's scan that the layout breaks (one extended
// partition in the MBR and nothing mounted or extended beside it, then a chain
// of EBRs each with one logical drive), in plain words, in the order the scan
// meets them (the scan itself stops at the first). Empty when it keeps them: a
// scan of it can fail then only because no logical drive is eligible.
std::vector<std::string> BrokenRules(const DriveLayout &layout);

// The partition numbers of a layout: (entry index, number) for each entry that
// holds a partition or carries a number.
struct EntryNumber {
    uint32_t entry;
    uint32_t number;
    bool operator==(const EntryNumber &) const = default;
};
std::vector<EntryNumber> PartitionNumbers(const DriveLayout &layout);
// "4:1 8:2", or "(none)".
std::string FormatNumbers(const std::vector<EntryNumber> &numbers);

} // namespace tobj
