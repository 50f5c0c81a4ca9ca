// The names under which NT shows a disk and its partitions: the disk's DOS
// device name and the device paths of the whole disk and of each partition.
#pragma once

#include <cstdint>
#include <string>

namespace tobjplat {

// "PhysicalDrive<n>".
std::string PhysicalDriveName(int disk);
// "\Device\Harddisk<n>\Partition<m>"; partition 0 is the whole disk.
std::string PartitionTarget(int disk, uint32_t partition);
// "\Device\Harddisk<n>\Partition0".
std::string WholeDiskTarget(int disk);

// The disk and partition numbers of a device path of that form (letter case
// ignored, numbers without leading zeros, as NT's object names have them);
// false when `target` is none.
bool ParseDiskTarget(const std::string &target, int *disk, uint32_t *partition);

} // namespace tobjplat
