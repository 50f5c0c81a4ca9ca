/*
 * Disk device requests of the platform layer (DeviceIoControl on a disk handle)
 * and the structures they exchange, with the Win32 codes and layouts.
 *
 * IOCTL_DISK_GET_DRIVE_GEOMETRY  output: DISK_GEOMETRY (24 bytes). Cylinders is
 *   the disk size over (TracksPerCylinder x SectorsPerTrack x BytesPerSector);
 *   MediaType is FixedMedia. Output smaller than 24 bytes: ERROR_INSUFFICIENT_BUFFER.
 *
 * IOCTL_DISK_GET_DRIVE_LAYOUT  output: DRIVE_LAYOUT_INFORMATION parsed from the MBR
 *   and the chain of EBRs on the disk, in NT order: the four MBR entries, then the
 *   four entries of each EBR of the chain, each table in its on-disk order (tools
 *   put an EBR's logical drive first and its link to the next EBR second, but
 *   nothing is moved). Returned bytes: 8 + 32 x PartitionCount.
 *   - The chain starts at the first MBR entry of an extended type (5, 15) and goes
 *     on through the first entry of an extended type in each EBR, its link.
 *   - Logical drive (and the other entries of an EBR): StartingOffset = EBR
 *     offset + relative start x sector size; HiddenSectors = the relative-start field.
 *   - Link entry: StartingOffset = start of the extended partition + relative
 *     start x sector size; HiddenSectors = the relative-start field. Only its
 *     start is used: its size may run past the extended partition.
 *   - MBR entries: StartingOffset = start x sector size; HiddenSectors = start.
 *   - Empty entries (type 0) are all zero.
 *   - PartitionNumber: 1, 2, 3 ... for every entry neither empty nor extended
 *     (types 5, 15), MBR entries first, then in chain order; 0 for the others.
 *     Overrides set for the disk on this node replace the numbers of their entries.
 *   - RecognizedPartition: set for types 1, 4, 6, 7, 11, 12, 14, and for their
 *     fault-tolerance variants (0x80 or 0xC0 set over one of them, e.g. 0x86,
 *     0xC7); never for 5, 15.
 *   - An MBR without 0x55 0xAA at byte 510 gives four empty entries and
 *     signature 0; an EBR without them ends the chain before it (its link entry
 *     stays in the previous table).
 *   Failures: ERROR_INSUFFICIENT_BUFFER (122) when the layout does not fit the
 *   output; ERROR_DISK_CORRUPT when the chain is corrupt: an EBR met twice, an EBR
 *   outside the disk or the extended partition, an MBR entry outside the disk, an
 *   EBR entry other than the link outside the disk or the extended partition, or
 *   a chain of more than 4,096 EBRs (far above the 1,022 that a 131,072-byte
 *   layout buffer holds).
 *
 * IOCTL_DISK_SET_DRIVE_LAYOUT  input: DRIVE_LAYOUT_INFORMATION. Rewrites the
 *   partition-table area (bytes 446-509 and the 0x55 0xAA mark at 510) of the MBR
 *   and of each EBR that the entries place, for every table with an entry whose
 *   RewritePartition is set; with the MBR it writes Signature to bytes 440-443.
 *   Every other byte of those sectors is kept (a link stamp in an EBR survives).
 *   The EBR of table 1 lies at the start of the first extended MBR entry, that of
 *   table t+1 at the link entry of table t. The node's partition-number overrides
 *   of the disk are dropped, so the next layout request numbers the partitions
 *   afresh. Every layout that IOCTL_DISK_GET_DRIVE_LAYOUT gives is taken back.
 *   A layout the disk cannot hold, or one that would not read back, fails with
 *   ERROR_INVALID_PARAMETER and the disk is left unchanged: count not a non-zero
 *   multiple of 4, input shorter than the count says, offsets not on sector
 *   boundaries, an MBR entry outside the disk, an EBR entry other than the link
 *   outside the extended partition, an EBR place (also the one the last link
 *   leads to) outside the extended partition or met twice, more than 4,096 EBRs.
 *   Needs GENERIC_WRITE access (else ERROR_ACCESS_DENIED). What it wrote is on
 *   stable storage when it returns (files.h); a read-only device fails with
 *   ERROR_WRITE_PROTECT before anything is written.
 *
 * Any other code: ERROR_INVALID_FUNCTION.
 */
#ifndef TOBJPLAT_WINIOCTL_H
#define TOBJPLAT_WINIOCTL_H

#include "tobjplat/win32/base.h"

#define IOCTL_DISK_GET_DRIVE_GEOMETRY 0x00070000
#define IOCTL_DISK_GET_DRIVE_LAYOUT 0x0007400C
#define IOCTL_DISK_SET_DRIVE_LAYOUT 0x0007C010

typedef enum _MEDIA_TYPE { Unknown = 0, RemovableMedia = 11, FixedMedia = 12 } MEDIA_TYPE;

typedef struct _DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    MEDIA_TYPE MediaType;
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
} DISK_GEOMETRY, *PDISK_GEOMETRY;

#define PARTITION_ENTRY_UNUSED 0x00
#define PARTITION_FAT_12 0x01
#define PARTITION_FAT_16 0x04
#define PARTITION_EXTENDED 0x05
#define PARTITION_HUGE 0x06
#define PARTITION_IFS 0x07
#define PARTITION_FAT32 0x0B
#define PARTITION_FAT32_XINT13 0x0C
#define PARTITION_XINT13 0x0E
#define PARTITION_XINT13_EXTENDED 0x0F

typedef struct _PARTITION_INFORMATION {
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    DWORD HiddenSectors;
    DWORD PartitionNumber;
    BYTE PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    BOOLEAN RewritePartition;
} PARTITION_INFORMATION, *PPARTITION_INFORMATION;

typedef struct _DRIVE_LAYOUT_INFORMATION {
    DWORD PartitionCount;
    DWORD Signature;
    PARTITION_INFORMATION PartitionEntry[1];
} DRIVE_LAYOUT_INFORMATION, *PDRIVE_LAYOUT_INFORMATION;

#ifdef __cplusplus
static_assert(sizeof(DISK_GEOMETRY) == 24, "DISK_GEOMETRY is 24 bytes");
static_assert(sizeof(PARTITION_INFORMATION) == 32, "PARTITION_INFORMATION is 32 bytes");
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) == 8,
              "drive layout head is 8 bytes");
#else
_Static_assert(sizeof(DISK_GEOMETRY) == 24, "DISK_GEOMETRY is 24 bytes");
_Static_assert(sizeof(PARTITION_INFORMATION) == 32, "PARTITION_INFORMATION is 32 bytes");
_Static_assert(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) == 8,
               "drive layout head is 8 bytes");
#endif

#endif
