/*
 * Administration of a node (machine root) of the platform layer, for the tools
 * and the tests: what an operator does to a Windows machine by hand (adding a
 * disk, booting) has no Win32 call, so it is offered here in plain C++.
 *
 * The machine root is TOBJ_MACHINE, read at every call; <root>/machine.db is the
 * node's SQLite database (WAL mode, busy time-out), <root>/bin holds the links
 * under which the node knows its programs (GetModuleFileNameA).
 *
 * Every call returns a Win32 error code, ERROR_SUCCESS on success, and throws
 * nothing. Calls that change the node are one transaction each.
 */
#ifndef TOBJPLAT_MACHINE_H
#define TOBJPLAT_MACHINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tobjplat/base.h"

namespace tobjplat {

inline constexpr uint32_t kDefaultSectorSize = 512;
inline constexpr uint32_t kDefaultTracksPerCylinder = 255;
inline constexpr uint32_t kDefaultSectorsPerTrack = 63;

struct DiskConfig {
    int number = -1;  // -1 on MachineAddDisk: the lowest free number
    std::string path; // backing file or block device, stored as an absolute path
    uint32_t sector_size = kDefaultSectorSize;
    uint32_t tracks_per_cylinder = kDefaultTracksPerCylinder;
    uint32_t sectors_per_track = kDefaultSectorsPerTrack;
};

// TOBJ_MACHINE, or empty when unset.
TOBJPLAT_VISIBLE std::string MachineRoot();

// Makes the root folder (and parents), <root>/bin and machine.db with its tables.
// Initialising a root that holds a node already keeps its state.
TOBJPLAT_VISIBLE DWORD MachineInit();

// Adds a disk and defines PhysicalDrive<n> -> \Device\Harddisk<n>\Partition0, as a
// hot-added disk appears on NT. config->number is set to the number given.
// ERROR_ALREADY_EXISTS: the number is taken; ERROR_FILE_NOT_FOUND: no such path;
// ERROR_INVALID_PARAMETER: a sector size that is not a power of two from 512 to
// 65536, a zero geometry field, or a negative number other than -1.
TOBJPLAT_VISIBLE DWORD MachineAddDisk(DiskConfig *config);

// Removes disk n, its partition-number overrides and every mapping of the DOS
// device table to \Device\Harddisk<n>\Partition0. ERROR_FILE_NOT_FOUND: no disk n.
TOBJPLAT_VISIBLE DWORD MachineRemoveDisk(int number);

// The disk table, by disk number.
TOBJPLAT_VISIBLE DWORD MachineListDisks(std::vector<DiskConfig> *disks);

// Gives layout entry `entry` of disk n the partition number `number` on this node,
// as a running NT system can number partitions added after its start. Dropped by
// the next IOCTL_DISK_SET_DRIVE_LAYOUT of the disk and by the node's boot
// (tobjplat/boot.h). ERROR_FILE_NOT_FOUND: no disk n.
TOBJPLAT_VISIBLE DWORD MachineSetPartitionNumber(int number, uint32_t entry, uint32_t partition_number);

// Makes <root>/bin/<program>.exe a symbolic link to `executable` (replacing an
// older link), so that GetModuleFileNameA names the program by that path.
TOBJPLAT_VISIBLE DWORD MachineLinkProgram(const std::string &program, const std::string &executable);

} // namespace tobjplat

#endif
