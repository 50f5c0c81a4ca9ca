/*
 * The Linux kernel's partitions of a block device, kept in step with the
 * device's MBR/EBR layout: part of the node's administration
 * (tobjplat/node/machine.h), for the platform's layout writer and for the tools.
 *
 * A kernel need not read MBRs itself (this one has no MBR reader at all), and
 * one that does reads them only when asked, so whatever writes a layout to a
 * block device tells the kernel the partitions, one by one, as partx does
 * (BLKPG add, delete, resize). IOCTL_DISK_SET_DRIVE_LAYOUT on a block device
 * does that itself after the tables are written and keeps what came of it in
 * LastLayoutOutcome(...).kernel; a tool that writes tables by other means
 * (a wipe) calls TellKernelPartitions itself.
 *
 * The kernel's devices are numbered as Linux's MBR reader numbers them: the
 * MBR's entries 1 to 4 by slot (an extended one as a stub of at most two
 * 512-byte units, one logical sector on larger sectors), then the logical
 * drives 5, 6, ... in chain order, counting only the data entries of each EBR
 * that are neither empty nor of zero length; entries 3 and 4 of an EBR count
 * only inside the room its link gives. Sysfs, and so every start and size
 * here, counts 512-byte units.
 *
 * Nothing here throws. Reading needs sysfs; telling needs CAP_SYS_ADMIN.
 */
#ifndef TOBJPLAT_KERNEL_PARTITIONS_H
#define TOBJPLAT_KERNEL_PARTITIONS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tobjplat/win32/base.h"
#include "winioctl.h"

namespace tobjplat {

struct KernelPartition {
    uint32_t number = 0; // the kernel's partition number
    uint64_t start = 0;  // 512-byte units from the start of the disk
    uint64_t size = 0;   // 512-byte units
    std::string name;    // its device name ("loop0p5", "sda5"); empty in a plan
    std::string dev;     // "major:minor" as sysfs and the mount table give it; empty in a plan
};

// The partitions the kernel should hold for `entries` (NT order: four for the
// MBR, four per EBR, as IOCTL_DISK_GET_DRIVE_LAYOUT gives them) on a disk of
// `sector_size`-byte sectors, by number.
TOBJPLAT_VISIBLE std::vector<KernelPartition> KernelPartitionsOf(
    const std::vector<PARTITION_INFORMATION> &entries, uint32_t sector_size);

// The kernel's view of a whole disk.
struct KernelDisk {
    std::string name; // "loop0", "sda": its folder under /sys/block
    std::string dev;  // "major:minor"
    std::vector<KernelPartition> partitions; // by number
};

// The kernel's partitions of the block device `device` (a st_rdev), read from
// /sys/dev/block. ERROR_FILE_NOT_FOUND: the kernel has no such device (it went
// away); other codes as the reads of sysfs fail (errno mapped).
TOBJPLAT_VISIBLE DWORD ReadKernelPartitions(dev_t device, KernelDisk *disk);

// What telling the kernel came to.
struct KernelTelling {
    bool block = false; // the disk is a block device, so the kernel was to be told
    KernelDisk now;     // the kernel's view afterwards (of a block device)
    std::string why_not; // empty when the kernel holds the layout's partitions;
                         // else why not, in one line ("loop0p5 is in use")
};

// Tells the kernel the partitions of `entries` on the block device open on
// `fd` (any access): each kernel partition that is not in the plan, or starts
// elsewhere, is deleted; one that only ends elsewhere is resized; then each
// missing one is added. A partition in use cannot be deleted (EBUSY): it stays,
// and why_not says so; the others are still told. For a descriptor that is
// not a block device nothing is done (block false).
TOBJPLAT_VISIBLE KernelTelling TellKernelPartitions(int fd,
                                                    const std::vector<PARTITION_INFORMATION> &entries,
                                                    uint32_t sector_size);

} // namespace tobjplat

#endif
