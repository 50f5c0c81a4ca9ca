// The record of one physical disk: made open with its geometry and sector
// buffer, released alone or with a whole inventory.
#include "inventory/inventory_private.h"
#include "support/alloc.h"
#include "support/log.h"

// Makes and releases disk records. A record owns its handle, its slots and its sector buffer, and
// FreeDiskInfo gives back whichever of them it holds, so it also serves a half-built record. The
// disk name is only borrowed: in an inventory it points into the name list kept by the first
// record, so that list is freed after the whole chain.
DISKINFO *__cdecl QueryOpenPhysicalDisk(const char *pszDiskName) {
    LONG number = 0;
    HANDLE handle = OpenPhysicalDisk(pszDiskName, &number);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;

    DISKINFO *disk = static_cast<DISKINFO *>(TobjAlloc(sizeof(DISKINFO)));
    if (disk == nullptr) {
        LogMessage("Error in malloc of DISKINFO structure\n");
        CloseHandle(handle);
        return nullptr;
    }
    disk->hDisk = INVALID_HANDLE_VALUE;

    DWORD returned = 0;
    if (!DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &disk->Geometry,
                         sizeof(DISK_GEOMETRY), &returned, nullptr)) {
        CloseHandle(handle);
        LogMessage("Error in IO Control call for disk %s (Error %d)\n", pszDiskName,
                   static_cast<int>(GetLastError()));
        TobjFree(disk);
        return nullptr;
    }

    disk->pszDiskName = pszDiskName;
    // From here the record owns the handle and FreeDiskInfo closes it; the failure paths above
    // have to close the local handle themselves.
    disk->hDisk = handle;
    disk->nDiskNumber = number;
    disk->pSector = static_cast<BYTE *>(TobjAlloc(disk->Geometry.BytesPerSector));
    if (disk->pSector == nullptr) {
        FreeDiskInfo(disk);
        return nullptr;
    }
    return disk;
}

void FreeDiskInfo(DISKINFO *disk) {
    if (disk->pSlots != nullptr) {
        TobjFree(disk->pSlots);
        disk->pSlots = nullptr;
    }
    if (disk->pSector != nullptr) {
        TobjFree(disk->pSector);
        disk->pSector = nullptr;
    }
    if (disk->hDisk != INVALID_HANDLE_VALUE) {
        CloseHandle(disk->hDisk);
        disk->hDisk = INVALID_HANDLE_VALUE;
    }
    TobjFree(disk);
}

void __cdecl DeleteAllDiskInfo(DISKINFO *pFirst) {
    if (pFirst == nullptr)
        return;
    // Read before the loop, because the first pass frees the first record, the one BuildInventory
    // hangs the name list on.
    char *names = pFirst->pNameBuffer;
    for (DISKINFO *disk = pFirst; disk != nullptr;) {
        DISKINFO *next = disk->pNext;
        FreeDiskInfo(disk);
        disk = next;
    }
    TobjFree(names);
}
