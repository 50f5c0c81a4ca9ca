// Disk layouts that both the scan and `tobj disk check` refuse, made with the
// kit's image builder.
#pragma once

#include "diskimage/image.h"

namespace tooltest {

// A logical drive in an extended partition of type 0x0F.
diskimage::Image XintExtended();

// A FAT primary partition beside the extended partition.
diskimage::Image PrimaryFatBeside();

// One primary partition and no extended partition.
diskimage::Image OnlyPrimary();

// The extended partition of the MBR is of Linux's type 0x85.
diskimage::Image LinuxExtended();

// A second extended partition in the MBR, with an EBR of its own.
diskimage::Image SecondExtended();

// The link of the second EBR is of type 0x85: read from its own EBR, it runs
// past the disk.
diskimage::Image LinuxExtendedLink();

// The link of the second EBR leads back to the first one.
diskimage::Image LoopingChain();

// The link of the first EBR leads beyond the end of the extended partition.
diskimage::Image LinkOutsideExtended();

} // namespace tooltest
