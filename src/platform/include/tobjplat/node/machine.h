/*
 * Administration of a node (machine root) of the platform layer, for the tools
 * and the tests: what an operator does to a Windows machine by hand (adding a
 * disk, booting) has no Win32 call, so it is offered here in plain C++.
 *
 * The machine root is TOBJ_MACHINE, read at every call; <root>/machine.db is the
 * node's SQLite database (WAL mode, busy time-out), <root>/bin holds the links
 * under which the node knows its programs (GetModuleFileNameA).
 *
 * Every call on the node returns a Win32 error code, ERROR_SUCCESS on success;
 * no call throws. Calls that change the node are one transaction each.
 */
#ifndef TOBJPLAT_MACHINE_H
#define TOBJPLAT_MACHINE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tobjplat/win32/base.h"
#include "tobjplat/node/kernel_partitions.h"

namespace tobjplat {

inline constexpr uint32_t kDefaultSectorSize = 512;
inline constexpr uint32_t kDefaultTracksPerCylinder = 255;
inline constexpr uint32_t kDefaultSectorsPerTrack = 63;

struct DiskConfig {
    int number = -1;  // -1 on MachineAddDisk: the lowest free number
    // Backing file or block device, kept as given (made absolute, symbolic links
    // not followed: /dev/disk/by-id/... stays that) and opened by it each time.
    std::string path;
    // 0 on MachineAddDisk: a block device's own logical sector size, 512 for a file.
    uint32_t sector_size = kDefaultSectorSize;
    uint32_t tracks_per_cylinder = kDefaultTracksPerCylinder;
    uint32_t sectors_per_track = kDefaultSectorsPerTrack;
};

// The programs the package links into a node, each as <root>/bin/<program>.exe.
inline constexpr std::array<std::string_view, 2> kNodePrograms = {"tobj", "tobjmgr"};

// The longest machine root under which every program link of kNodePrograms fits
// a MAX_PATH buffer with its terminator. GetModuleFileNameA gives a program the
// path of its link, and the library forms the program's log path from it only
// when it fits; under a longer root a program would have no log. The calls here
// take longer roots all the same (tests of the library need them); the tool
// refuses to make a node under one.
constexpr size_t MaxRootLength() {
    size_t longest = 0;
    for (const std::string_view program : kNodePrograms)
        longest = program.size() > longest ? program.size() : longest;
    return MAX_PATH - 1 - (sizeof "/bin/" - 1) - longest - (sizeof ".exe" - 1);
}

// TOBJ_MACHINE, or empty when unset.
TOBJPLAT_VISIBLE std::string MachineRoot();

// Makes the root folder (and parents), <root>/bin and machine.db with its tables.
// Initialising a root that holds a node already keeps its state. Any number of
// processes may initialise the same root at once; each waits out the others (up
// to the busy time-out). ERROR_PATH_NOT_FOUND: no root.
TOBJPLAT_VISIBLE DWORD MachineInit();

// Adds a disk and defines PhysicalDrive<n> -> \Device\Harddisk<n>\Partition0, as a
// hot-added disk appears on NT. config->number is set to the number given, and
// config->path and config->sector_size to what was stored.
// A block device is looked at as every open will look at it: it must take
// unbuffered I/O, have a medium and a whole number of sectors, and its own
// sector size must be the one given, if one is.
// ERROR_ALREADY_EXISTS: the number is taken, or the node has the same device
// (st_rdev) or file (st_dev and st_ino) as a disk already, under any path;
// ERROR_FILE_NOT_FOUND: no such path;
// ERROR_NOT_SUPPORTED: the path is neither a regular file nor a block device (a
// folder, a FIFO, a character device holds no disk), or a device refuses O_DIRECT;
// ERROR_NOT_READY: a device without a medium (0 bytes);
// ERROR_INVALID_PARAMETER: a sector size that is not a power of two from 512 to
// 65536, or not the device's own; a device of no whole number of sectors; a zero
// geometry field, or a negative number other than -1.
// *why, when given, says in one line why the disk was refused (naming the path,
// or the PhysicalDrive<n> it already is); it is left alone on success.
TOBJPLAT_VISIBLE DWORD MachineAddDisk(DiskConfig *config, std::string *why = nullptr);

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
// older link), so that GetModuleFileNameA names the program by that path. The
// link is made under a name of its own and renamed into place, so processes that
// link the same program at once all succeed and a reader always finds a link.
// ERROR_INVALID_PARAMETER: a program name that is empty, ".", ".." or holds a
// '/'.
TOBJPLAT_VISIBLE DWORD MachineLinkProgram(const std::string &program, const std::string &executable);

// The drive-layout requests, as the layout outcomes below tell them apart.
enum class LayoutRequest {
    Read,    // IOCTL_DISK_GET_DRIVE_LAYOUT
    Rewrite, // IOCTL_DISK_SET_DRIVE_LAYOUT
};

// What became of a layout request when the platform read or wrote the disk's
// partition tables for it.
struct LayoutOutcome {
    bool made = false;           // such a request reached the tables of the disk
    DWORD error = ERROR_SUCCESS; // the request's error code from the tables
    std::string why;             // one line, empty on success ("the chain loops")
    // A rewrite of a block device: whether the kernel was told the partitions
    // as written (tobjplat/kernel_partitions.h). The rewrite succeeds either way.
    KernelTelling kernel;
};

// The outcome of the last request of kind `request` that the calling thread made
// on disk `disk` of the node of the moment (MachineRoot()). The library reports a
// failed layout request by its error code only (every corrupt chain is 1393);
// this gives the reason. A request refused before the tables were touched (a
// handle without write access, a malformed buffer, no node) leaves the outcome of
// the request before it.
TOBJPLAT_VISIBLE LayoutOutcome LastLayoutOutcome(int disk, LayoutRequest request);

// Why the backing path of a disk refused the calling thread: the last open of
// the disk (CreateFileA of its whole disk or of a partition) that failed there,
// or a write to a read-only device. The library reports a failed open by its
// error code only; this says what the path is and what is wrong with it.
struct DiskRefusal {
    int disk = -1;
    DWORD error = ERROR_SUCCESS;
    std::string why; // one line naming the path ("/dev/loop3 has 4096-byte sectors, not 512")
};

// The calling thread's refusals on the node of the moment (MachineRoot()), by
// disk number. A disk opened since its refusal has none.
TOBJPLAT_VISIBLE std::vector<DiskRefusal> LastDiskRefusals();

} // namespace tobjplat

#endif
