// The names under which NT shows a disk: its DOS device name and the device
// path of the whole disk that the name maps to.
#pragma once

#include <string>

namespace tobjplat {

// "PhysicalDrive<n>".
std::string PhysicalDriveName(int disk);
// "\Device\Harddisk<n>\Partition0".
std::string WholeDiskTarget(int disk);
// The disk number of a whole-disk device path (letter case ignored), or -1 when
// `target` is not one.
int DiskOfWholeDiskTarget(const std::string &target);

} // namespace tobjplat
