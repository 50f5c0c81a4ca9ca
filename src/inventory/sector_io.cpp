// Whole-sector reads of a disk record at a 64-bit byte offset, shared by the
// probe and the stamp writer (they log the same lines for a failed read).
#include "inventory/inventory_private.h"
#include "support/log.h"

int MoveDiskPointer(HANDLE disk, LONGLONG offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    // INVALID_SET_FILE_POINTER is also a valid low part: only the last error
    // tells a failure, so it is cleared first.
    SetLastError(ERROR_SUCCESS);
    const DWORD low = SetFilePointer(disk, static_cast<LONG>(static_cast<DWORD>(offset)), &high,
                                     FILE_BEGIN);
    return low != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS ? 1 : 0;
}

int ReadDiskSector(DISKINFO *disk, LONGLONG offset) {
    const DWORD size = disk->Geometry.BytesPerSector;
    DWORD read = 0;
    if (!MoveDiskPointer(disk->hDisk, offset) ||
        !ReadFile(disk->hDisk, disk->pSector, size, &read, nullptr)) {
        LogMessage("Error in read of first sector error (%d)\n", static_cast<int>(GetLastError()));
        return 0;
    }
    if (read < size) {
        LogMessage("Error in read of first sector size(%d), read(%d)\n", static_cast<int>(size),
                   static_cast<int>(read));
        return 0;
    }
    return 1;
}
