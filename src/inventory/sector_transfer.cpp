// Whole sectors of a disk moved at a 64-bit byte offset, a failed or short
// transfer told in the words that every reader and writer of a disk logs.
#include <stdio.h>

#include "inventory/inventory_private.h"

int MoveDiskPointer(HANDLE disk, LONGLONG offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    // INVALID_SET_FILE_POINTER is also a valid low part: only the last error
    // tells a failure, so it is cleared first.
    SetLastError(ERROR_SUCCESS);
    const DWORD low = SetFilePointer(disk, static_cast<LONG>(static_cast<DWORD>(offset)), &high,
                                     FILE_BEGIN);
    return low != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS ? 1 : 0;
}

int TransferSectors(HANDLE disk, LONGLONG offset, BYTE *buffer, DWORD size, int write,
                    char (&failure)[kTransferFailureSize]) {
    DWORD moved = 0;
    const BOOL done = MoveDiskPointer(disk, offset) &&
                      (write ? WriteFile(disk, buffer, size, &moved, nullptr)
                             : ReadFile(disk, buffer, size, &moved, nullptr));
    if (!done) {
        const int error = static_cast<int>(GetLastError());
        if (write)
            snprintf(failure, sizeof failure, "Error in Write of first sector error (%d)", error);
        else
            snprintf(failure, sizeof failure, "Error in read of first sector error (%d)", error);
        return 0;
    }
    if (moved < size) {
        if (write)
            snprintf(failure, sizeof failure, "Error in write of first sector size(%d), write(%d)",
                     static_cast<int>(size), static_cast<int>(moved));
        else
            snprintf(failure, sizeof failure, "Error in read of first sector size(%d), read(%d)",
                     static_cast<int>(size), static_cast<int>(moved));
        return 0;
    }
    return 1;
}
