/*
 * tobjlib: stable names for the raw logical partitions of a shared-disk cluster.
 *
 * A partition's name is stamped into the extended boot record in front of it;
 * every node turns the stamps into DOS device links of its own. This header holds
 * the records that cross the library's interface and its exports, all with C
 * linkage and the C calling convention.
 *
 * Records are laid out as plain structures of a 32-bit Windows program: pointers
 * and handles 32 bits wide, fields in the order given, nothing between them. The
 * assertions at the end hold that layout wherever pointers are 32 bits; on 64-bit
 * targets the field order is kept and pointers are 64 bits.
 *
 * Ownership: the library allocates every record, list and buffer it hands out;
 * give them back only through DeleteAllDiskInfo and ReleaseListOfDevices. Strings
 * a caller hands in (a disk name, alias names) stay the caller's.
 *
 * An export that fails sets the thread's last error: GetLastError() gives it.
 * On Linux the Win32 calls of <windows.h> come from the platform layer,
 * libtobjplatform (`pkg-config --cflags --libs tobjlib` links both), and the
 * node that the library works on is the machine root (a directory) named by the
 * environment variable TOBJ_MACHINE.
 */
#ifndef TOBJLIB_H
#define TOBJLIB_H

#include <stddef.h>
#include <stdint.h>

#include <windows.h>
#include <winioctl.h>

#if defined(_WIN32)
#if defined(TOBJLIB_BUILD)
#define TOBJLIB_API __declspec(dllexport)
#else
#define TOBJLIB_API __declspec(dllimport)
#endif
#else
#define TOBJLIB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TOBJ_LINK_NAME_SIZE 128
#define TOBJ_MAX_ALIASES 128

/* One slot: the logical drive behind one extended boot record of a disk. */
typedef struct _PARTINFO {
    char szLinkName[TOBJ_LINK_NAME_SIZE];    /* current link name; "" for none */
    char szNewLinkName[TOBJ_LINK_NAME_SIZE]; /* name the caller asks for; "" for none */
    DWORD bValid;                            /* 1: eligible raw logical partition */
    DWORD dwReserved;
    LARGE_INTEGER StartingOffset; /* bytes from the start of the disk */
    DWORD HiddenSectors;          /* sectors from the stamp sector to the partition */
    DWORD bLinked;                /* 1: the partition carries a link name */
    LARGE_INTEGER PartitionLength;
    DWORD PartitionNumber;
    LONG DiskNumber;
    char szDevicePath[TOBJ_LINK_NAME_SIZE];   /* \Device\Harddisk<d>\Partition<n> */
    char szPrevLinkName[TOBJ_LINK_NAME_SIZE]; /* name before the last renaming */
    const char *apszAliases[TOBJ_MAX_ALIASES]; /* the caller's strings */
    DWORD nAliases;
    DWORD bMark;
} PARTINFO;

/* One physical disk of an inventory (a chain linked by pNext). */
typedef struct _DISKINFO {
    HANDLE hDisk; /* INVALID_HANDLE_VALUE when closed */
    DWORD nSlots;
    DWORD nValidSlots;
    const char *pszDiskName; /* "PhysicalDrive<n>"; not owned by the record */
    DISK_GEOMETRY Geometry;
    DWORD dwSignature;
    BYTE *pSector; /* scratch buffer of one sector */
    LONG nDiskNumber;
    PARTINFO *pSlots;
    struct _DISKINFO *pNext;
    DWORD bRenumber;   /* 1: partition numbers must be renumbered */
    char *pNameBuffer; /* first record of an inventory: the disk names */
    DWORD dwReserved;
} DISKINFO;

/* One DOS device name with at least one hard-disk target. */
typedef struct _DOSDEVICE {
    char *pszName;
    DWORD nTargets;
    DWORD dwReserved;
    DWORD bDriveLetter;
    char **apszTargets;
    char *pTargetBuffer;
    char *pNameBuffer; /* first record of a list only */
    struct _DOSDEVICE *pNextDevice;
} DOSDEVICE;

/* Disk inventory */
TOBJLIB_API DISKINFO *__cdecl GetTarvexObjects(void);
TOBJLIB_API DISKINFO *__cdecl QueryOpenPhysicalDisk(const char *pszDiskName);
TOBJLIB_API PARTINFO *__cdecl QueryDiskPartitions(DISKINFO *pDisk);
TOBJLIB_API void __cdecl DeleteAllDiskInfo(DISKINFO *pFirst);
TOBJLIB_API int __cdecl ResetPartitionInfo(void);

/* Link management */
TOBJLIB_API DOSDEVICE *__cdecl GetListOfDefinedDevices(void);
TOBJLIB_API void __cdecl ReleaseListOfDevices(DOSDEVICE *pFirst);
TOBJLIB_API int __cdecl CreateLinksFromGUI(DISKINFO *pDisk);
TOBJLIB_API DISKINFO *__cdecl RegenerateSymbolicLinks(void);
TOBJLIB_API int __cdecl DeleteAllDosDevices(DISKINFO *pDisk, DWORD dwFlags);
TOBJLIB_API int __cdecl DeleteAllDriveLettersForPartition(DISKINFO *pDisk);
TOBJLIB_API int __cdecl DeleteDiskData(DISKINFO *pDisk);

/* Inventory queries and reconciliation */
TOBJLIB_API int __cdecl IsLinkNameInUse(DISKINFO *pInventory, const char *pszName);
TOBJLIB_API int __cdecl UpdateTarvexMap(DISKINFO *pInventory, const char *pszName,
                                        const char *pszDevicePath, DWORD dwFlags);
TOBJLIB_API int __cdecl GetDiskNumberFromArg(const char *pszArg);
TOBJLIB_API int __cdecl HasViewChanged(DISKINFO *pView);
TOBJLIB_API int __cdecl DiskKeyUpdate(DISKINFO *pInventory);

/* Cluster notification */
TOBJLIB_API int __cdecl MsgEachNode(void);

#ifdef __cplusplus
}
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define TOBJLIB_LAYOUT(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " offset")
#define TOBJLIB_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")
#else
#define TOBJLIB_LAYOUT(type, field, offset) \
    _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")
#define TOBJLIB_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#endif
TOBJLIB_LAYOUT(PARTINFO, szLinkName, 0);
TOBJLIB_LAYOUT(PARTINFO, szNewLinkName, 128);
TOBJLIB_LAYOUT(PARTINFO, bValid, 256);
TOBJLIB_LAYOUT(PARTINFO, dwReserved, 260);
TOBJLIB_LAYOUT(PARTINFO, StartingOffset, 264);
TOBJLIB_LAYOUT(PARTINFO, HiddenSectors, 272);
TOBJLIB_LAYOUT(PARTINFO, bLinked, 276);
TOBJLIB_LAYOUT(PARTINFO, PartitionLength, 280);
TOBJLIB_LAYOUT(PARTINFO, PartitionNumber, 288);
TOBJLIB_LAYOUT(PARTINFO, DiskNumber, 292);
TOBJLIB_LAYOUT(PARTINFO, szDevicePath, 296);
TOBJLIB_LAYOUT(PARTINFO, szPrevLinkName, 424);
TOBJLIB_LAYOUT(PARTINFO, apszAliases, 552);
TOBJLIB_LAYOUT(PARTINFO, nAliases, 1064);
TOBJLIB_LAYOUT(PARTINFO, bMark, 1068);
TOBJLIB_SIZE(PARTINFO, 1072);

TOBJLIB_LAYOUT(DISKINFO, hDisk, 0);
TOBJLIB_LAYOUT(DISKINFO, nSlots, 4);
TOBJLIB_LAYOUT(DISKINFO, nValidSlots, 8);
TOBJLIB_LAYOUT(DISKINFO, pszDiskName, 12);
TOBJLIB_LAYOUT(DISKINFO, Geometry, 16);
TOBJLIB_LAYOUT(DISKINFO, dwSignature, 40);
TOBJLIB_LAYOUT(DISKINFO, pSector, 44);
TOBJLIB_LAYOUT(DISKINFO, nDiskNumber, 48);
TOBJLIB_LAYOUT(DISKINFO, pSlots, 52);
TOBJLIB_LAYOUT(DISKINFO, pNext, 56);
TOBJLIB_LAYOUT(DISKINFO, bRenumber, 60);
TOBJLIB_LAYOUT(DISKINFO, pNameBuffer, 64);
TOBJLIB_LAYOUT(DISKINFO, dwReserved, 68);
TOBJLIB_SIZE(DISKINFO, 72);

TOBJLIB_LAYOUT(DISK_GEOMETRY, Cylinders, 0);
TOBJLIB_LAYOUT(DISK_GEOMETRY, MediaType, 8);
TOBJLIB_LAYOUT(DISK_GEOMETRY, TracksPerCylinder, 12);
TOBJLIB_LAYOUT(DISK_GEOMETRY, SectorsPerTrack, 16);
TOBJLIB_LAYOUT(DISK_GEOMETRY, BytesPerSector, 20);
TOBJLIB_SIZE(DISK_GEOMETRY, 24);

TOBJLIB_LAYOUT(DOSDEVICE, pszName, 0);
TOBJLIB_LAYOUT(DOSDEVICE, nTargets, 4);
TOBJLIB_LAYOUT(DOSDEVICE, dwReserved, 8);
TOBJLIB_LAYOUT(DOSDEVICE, bDriveLetter, 12);
TOBJLIB_LAYOUT(DOSDEVICE, apszTargets, 16);
TOBJLIB_LAYOUT(DOSDEVICE, pTargetBuffer, 20);
TOBJLIB_LAYOUT(DOSDEVICE, pNameBuffer, 24);
TOBJLIB_LAYOUT(DOSDEVICE, pNextDevice, 28);
TOBJLIB_SIZE(DOSDEVICE, 32);
#undef TOBJLIB_LAYOUT
#undef TOBJLIB_SIZE
#endif

#endif
