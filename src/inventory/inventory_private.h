// Internal operations of the disk inventory: disk discovery and opening, the
// partition probe and stamp reading, the layout rewrite, and the limits they
// share.
#pragma once

#include <stddef.h>

#include <windows.h>
#include <winioctl.h>

#include "tobjlib.h"

// The system's DOS device names are listed into a block that starts at this size
// and grows by as much while the system finds it too small; the kept disk names
// go to a name buffer of the same size (they are a part of the list, so they fit).
constexpr DWORD kDeviceListStep = 4096;
// Some 40,000 names of 25 characters: far above any node (300 disks with their
// links take some 30 KB), yet a system that keeps answering "too small" can't
// make the listing grow without end.
constexpr DWORD kMaxDeviceListSize = 1024u * 1024u;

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
static_assert(kStampNameSize == TOBJ_LINK_NAME_SIZE, "a stamp's name field is a link name field");
// File-system name of a boot sector, at byte 3 (the OEM name).
constexpr size_t kFileSystemNameOffset = 3;
// File-system type fields of a FAT boot sector: FAT12 and FAT16 at byte 54,
// FAT32 at byte 82; each eight characters, blank-padded.
constexpr size_t kFatTypeOffset = 54;
constexpr size_t kFat32TypeOffset = 82;
constexpr size_t kFatTypeLength = 8;
// The boot record mark 0x55 0xAA of an MBR, an EBR or a boot sector stands at
// bytes 510-511 whatever the sector size: there every partitioning and
// formatting tool puts it, and there the system reads and writes it.
constexpr size_t kBootMarkOffset = 510;

// 1 when `sector` carries the boot record mark at kBootMarkOffset, else 0. The
// probe, the stamp writer and the wipe test the mark through this one helper.
int HasBootRecordMark(const BYTE *sector);

// Byte offset from the start of the disk of the stamp sector of a logical drive
// at `startingOffset`, `hiddenSectors` sectors of `bytesPerSector` behind it.
// The distance is formed in 64 bits. The reader, the stamp writer and the wipe
// all locate the stamp through this one helper, so they address the same sector.
LONGLONG StampSectorOffset(LONGLONG startingOffset, DWORD hiddenSectors, DWORD bytesPerSector);

// Moves the file pointer of `disk` to byte `offset` from its start; 1 when it
// moved, else 0 with the system's code as the last error.
int MoveDiskPointer(HANDLE disk, LONGLONG offset);

// A failed or short transfer in the words of its log line (without the line
// end): "Error in read of first sector error (...)" and the like.
constexpr size_t kTransferFailureSize = 96;

// Moves `size` bytes (whole sectors) between `buffer` and byte `offset` of the
// open disk, reading unless `write` is set; 1 when all of them moved, else 0
// with the failure in `failure` and the system's code as the last error after
// a failed move or transfer. Logs nothing.
int TransferSectors(HANDLE disk, LONGLONG offset, BYTE *buffer, DWORD size, int write,
                    char (&failure)[kTransferFailureSize]);

// Reads the sector at byte `offset` of the open disk into its sector buffer;
// 1 when the whole sector arrived. A failed move or read logs "Error in read of
// first sector error (...)", a short one "Error in read of first sector
// size(...), read(...)"; both give 0.
int ReadDiskSector(DISKINFO *disk, LONGLONG offset);

// Writes `size` bytes (whole sectors) at byte `offset` of the open disk; 1 when
// all went out. A failed move or write logs "Error in Write of first sector
// error (...)", a short one "Error in write of first sector size(...),
// write(...)"; both give 0.
int WriteDiskBytes(HANDLE disk, LONGLONG offset, const BYTE *bytes, DWORD size);

// 1 when `name` is "PhysicalDrive" (any case) followed by one decimal digit or
// more, else 0.
int IsPhysicalDriveName(const char *name);

// The name list of the physical disks ("PhysicalDrive" and digits, as the
// system lists them), in a block that the caller frees with TobjFree; null when
// the names can't be listed (also when they need more than kMaxDeviceListSize
// bytes) or none qualifies.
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

// The usable partition numbers held by the eligible slots of one scan so far:
// one bit per number, so the duplicate check costs the same at any slot.
struct NumbersMet {
    BYTE bits[kMaxPartitionNumber / 8 + 1];
};
// 1 for the logical drive types that may hold a raw partition (FAT 1, 4, 6, 11,
// 12, 14), else 0: no other type is eligible, whatever the partition holds.
int IsAcceptedType(BYTE type);

// What the probe finds on a logical drive.
enum ProbeFinding {
    kProbeEligible = 0,
    kProbeUnread,         // its first sector or its stamp sector can't be read whole
    kProbeFatFileSystem,  // its first sector is a FAT boot sector
    kProbeNtfsFileSystem, // its first sector is an NTFS boot sector
    kProbeNoBootMark,     // its stamp sector lacks the boot record mark
};

// The probe of ProbePartition without its log lines: the same reads, the same
// slot, `met` and *nameLastByte for an eligible drive, and the failed read's
// words in `failure` for kProbeUnread.
ProbeFinding JudgePartition(DISKINFO *disk, const PARTITION_INFORMATION *entry, PARTINFO *slot,
                            NumbersMet *met, BYTE *nameLastByte,
                            char (&failure)[kTransferFailureSize]);

// Probes the logical drive of layout entry `entry` for slot `slot`: reads its
// first sector (no FAT or NTFS file system) and its stamp sector (boot record
// signature, link stamp). Gives 1 with the slot filled when the partition is
// eligible, its number added to `met` and the last byte of its stamp name field
// in *nameLastByte (when given), else 0 with the slot untouched.
int ProbePartition(DISKINFO *disk, const PARTITION_INFORMATION *entry, PARTINFO *slot,
                   NumbersMet *met, BYTE *nameLastByte);

// The stamp's name field of slot `slot` of a record that QueryDiskPartitions
// scanned, as the scan read it. A slot's szLinkName holds a name and its
// terminator in 128 bytes, so it can't hold a field of 128 characters without a
// zero byte; it then holds the first 127, and the scan keeps the field's last
// byte in its own storage behind the slot array (SlotArrayBytes), which callers
// never see. Only for the library's own records: a record a caller made has no
// such storage.
void GetStampNameField(const DISKINFO *disk, DWORD slot, char (&field)[kStampNameSize]);

// The bytes of the slot array of a record with `nSlots` slots: the slots, then
// one byte per slot for the last byte of its stamp name field; and where those
// bytes begin.
SIZE_T SlotArrayBytes(DWORD nSlots);
BYTE *StampNameLastBytes(const DISKINFO *disk);

// Fills a slot's geometry, numbers and device path from a layout entry; a non
// empty `name` becomes its link name.
void FillPartInfo(PARTINFO *slot, const PARTITION_INFORMATION *entry, const char *name,
                  LONG diskNumber);

// 1 when partition number `number` is unusable: 0, above kMaxPartitionNumber,
// or held by an eligible slot met earlier (in `met`); else 0.
int IsBadPartitionNumber(const NumbersMet *met, DWORD number);

// Where the layout places the logical drive of a slot, for a drive of an
// accepted type: sound, or the reason it can't be a raw partition of the cluster.
enum DrivePlacement {
    kPlacementSound = 0,
    kPlacementEmpty,             // its length is 0
    kPlacementCoversBootRecord,  // it covers an EBR (its own when it starts on it)
    kPlacementOverlapsPartition, // it shares sectors with another partition
};

// The placement of the logical drive of every slot of `layout` (slot k for the
// first entry of table k + 1), as an array of PartitionCount / 4 - 1 bytes that
// the caller frees with TobjFree; null when its storage can't be made. `layout`
// has more than one table.
BYTE *FindDrivePlacements(const DRIVE_LAYOUT_INFORMATION *layout, DWORD bytesPerSector);

// Reads the drive layout of the open disk, marks every entry for rewriting and
// hands it back, so that the system numbers the partitions afresh. Gives 1 when
// the system accepted it, else 0 (0 at once for a closed disk).
int RewriteDriveLayout(DISKINFO *disk);

// The inventory of GetTarvexObjects; *unusable receives the number of disks left
// out because their partition numbers stayed unusable through renumbering.
DISKINFO *BuildInventory(DWORD *unusable);
