// Internal operations of the disk inventory: disk discovery and opening, the
// partition probe and stamp reading, the layout rewrite, and the limits they
// share.
#pragma once

#include <stddef.h>

#include <windows.h>
#include <winioctl.h>

#include "tobjlib.h"

// The system's DOS device names are listed into one block of this size, never
// grown: a system with more names fails the listing.
constexpr DWORD kDeviceListSize = 4096;
// The kept disk names; they are a part of the device list, so they always fit.
constexpr DWORD kNameBufferSize = 4096;

// Disk names are "PhysicalDrive" followed by the decimal disk number.
constexpr char kDiskNamePrefix[] = "PhysicalDrive";
constexpr size_t kDiskNamePrefixLength = sizeof kDiskNamePrefix - 1;
// The disk path "\\.\<name>" is formed in 100 characters: 4 for the prefix, the
// name, the terminator.
constexpr size_t kDiskPathSize = 100;
constexpr size_t kMaxDiskNameLength = kDiskPathSize - 5;

// The layout request starts with 65,536 bytes (2,047 entries: one request in the
// usual case) and grows by as much each time the system finds it too small.
constexpr DWORD kLayoutStep = 65536;
// Far above any chain the system accepts: a system that keeps answering "too
// small" can't make the scan grow without end.
constexpr DWORD kMaxLayoutSize = 16u * 1024u * 1024u;
// Entries of the layout buffer, by partition table of four entries.
constexpr DWORD kEntriesPerTable = 4;
constexpr DWORD kLayoutHeaderBytes = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);

// Partition numbers from 1 to this are usable; 0 and anything above are not.
constexpr DWORD kMaxPartitionNumber = 1000;

// Rewrite buffer: the layout the scan saw (128 bytes per table beyond the first)
// and 1,192 bytes for the header, the first table and 33 entries more.
constexpr DWORD kRewriteBytesPerSlot = 128;
constexpr DWORD kRewriteBaseBytes = 1192;
// A disk whose numbers stay unusable is rewritten at most this many times per
// build, then left out.
constexpr int kMaxRenumberRounds = 3;

// Link stamp in the first bytes of a stamp sector: the magic, then the name field.
constexpr char kStampMagic[] = "TVXLINK";
constexpr size_t kStampMagicLength = sizeof kStampMagic - 1;
constexpr size_t kStampNameOffset = 7;
constexpr size_t kStampNameSize = 128;
// File-system name of a boot sector, at byte 3.
constexpr size_t kFileSystemNameOffset = 3;

// 1 when `name` is "PhysicalDrive" (any case) followed by one decimal digit or
// more, else 0.
int IsPhysicalDriveName(const char *name);

// The name list of the physical disks ("PhysicalDrive" and digits, as the
// system lists them), in a block of kNameBufferSize bytes that the caller frees
// with TobjFree; null when the names can't be listed or none qualifies.
char *GetPhysicalDriveNames(void);

// Opens the physical disk `name` for reading and writing, shared, and gives its
// handle; on failure logs "Error opening physical disk ..." and gives
// INVALID_HANDLE_VALUE. A name that is not "PhysicalDrive" and a number that fits
// a LONG, or is longer than kMaxDiskNameLength, is refused without an open. The
// disk number is stored in *number when given.
HANDLE OpenPhysicalDisk(const char *name, LONG *number);

// Releases one record: its slots, its sector buffer, its handle, itself. The
// name buffer, the next record and the strings it points to are left alone.
void FreeDiskInfo(DISKINFO *disk);

// Probes the logical drive of layout entry `entry` for slot `slot`: reads its
// first sector (no FAT or NTFS file system) and its stamp sector (boot record
// signature, link stamp). Gives 1 with the slot filled when the partition is
// eligible, else 0 with the slot untouched.
int ProbePartition(DISKINFO *disk, const PARTITION_INFORMATION *entry, PARTINFO *slot);

// Fills a slot's geometry, numbers and device path from a layout entry; a non
// empty `name` becomes its link name.
void FillPartInfo(PARTINFO *slot, const PARTITION_INFORMATION *entry, const char *name,
                  LONG diskNumber);

// 1 when partition number `number` is unusable on `disk`: 0, above
// kMaxPartitionNumber, or held by an eligible slot met earlier; else 0.
int IsBadPartitionNumber(const DISKINFO *disk, DWORD number);

// Reads the drive layout of the open disk, marks every entry for rewriting and
// hands it back, so that the system numbers the partitions afresh. Gives 1 when
// the system accepted it, else 0 (0 at once for a closed disk).
int RewriteDriveLayout(DISKINFO *disk);
