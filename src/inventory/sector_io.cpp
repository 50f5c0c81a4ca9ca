// Whole sectors of a disk read and written, each failed or short transfer
// logged in one line.
#include "inventory/inventory_private.h"
#include "support/log.h"

namespace {

int TransferLogged(HANDLE disk, LONGLONG offset, BYTE *buffer, DWORD size, int write) {
    char failure[kTransferFailureSize];
    if (TransferSectors(disk, offset, buffer, size, write, failure))
        return 1;
    LogMessage("%s\n", failure);
    return 0;
}

} // namespace

int ReadDiskSector(DISKINFO *disk, LONGLONG offset) {
    return TransferLogged(disk->hDisk, offset, disk->pSector, disk->Geometry.BytesPerSector, 0);
}

int WriteDiskBytes(HANDLE disk, LONGLONG offset, const BYTE *bytes, DWORD size) {
    // WriteFile only reads the buffer.
    return TransferLogged(disk, offset, const_cast<BYTE *>(bytes), size, 1);
}
