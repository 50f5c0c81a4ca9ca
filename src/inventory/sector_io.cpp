// Whole sectors of a disk read and written at a 64-bit byte offset, with the
// lines that every reader and writer of a disk logs for a failed or short
// transfer.
#include "inventory/inventory_private.h"
#include "support/log.h"

namespace {

// Moves to `offset` and transfers `size` bytes; 1 when all of them moved. A
// failed move counts as a failed transfer.
int TransferAt(HANDLE disk, LONGLONG offset, BYTE *buffer, DWORD size, bool write) {
    DWORD moved = 0;
    const BOOL done = MoveDiskPointer(disk, offset) &&
                      (write ? WriteFile(disk, buffer, size, &moved, nullptr)
                             : ReadFile(disk, buffer, size, &moved, nullptr));
    if (!done) {
        const int error = static_cast<int>(GetLastError());
        if (write)
            LogMessage("Error in Write of first sector error (%d)\n", error);
        else
            LogMessage("Error in read of first sector error (%d)\n", error);
        return 0;
    }
    if (moved < size) {
        if (write)
            LogMessage("Error in write of first sector size(%d), write(%d)\n",
                       static_cast<int>(size), static_cast<int>(moved));
        else
            LogMessage("Error in read of first sector size(%d), read(%d)\n",
                       static_cast<int>(size), static_cast<int>(moved));
        return 0;
    }
    return 1;
}

} // namespace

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
    return TransferAt(disk->hDisk, offset, disk->pSector, disk->Geometry.BytesPerSector, false);
}

int WriteDiskBytes(HANDLE disk, LONGLONG offset, const BYTE *bytes, DWORD size) {
    // WriteFile only reads the buffer.
    return TransferAt(disk, offset, const_cast<BYTE *>(bytes), size, true);
}
