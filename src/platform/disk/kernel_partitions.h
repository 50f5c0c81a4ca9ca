// The kernel told the partitions after the platform rewrote a block device's
// layout (tobjplat/node/kernel_partitions.h).
#pragma once

#include "disk/disk_handle.h"

namespace tobjplat {

// After IOCTL_DISK_SET_DRIVE_LAYOUT wrote the tables through `handle`: when its
// disk is a block device, reads the layout back as written and tells the
// kernel its partitions. What came of it is kept with the request's outcome
// (LastLayoutOutcome(...).kernel); the request itself succeeds either way, as
// the tables are on the disk.
void KeepKernelInStep(const DiskHandle &handle);

} // namespace tobjplat
