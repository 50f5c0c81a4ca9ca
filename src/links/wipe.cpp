// The wipe of a disk: zeros over its start (the partition table) and over the
// start of every eligible partition's stamp sector (its link stamp).
#include <stdint.h>

#include "inventory/inventory_private.h"
#include "support/alloc.h"
#include "support/log.h"

namespace {

// The block is two cylinders' worth of sectors. Its length is formed in 64
// bits: a geometry whose product does not fit one WriteFile (or is 0) gives no
// block, rather than a cut one that would leave data behind unnoticed.
DWORD WipeBlockLength(const DISK_GEOMETRY &geometry) {
    const uint64_t length =
        uint64_t{2} * geometry.TracksPerCylinder * uint64_t{geometry.BytesPerSector};
    return length <= UINT32_MAX ? static_cast<DWORD>(length) : 0;
}

// Writes the block at byte `offset`. On failure (logged by the writer) closes
// the disk and marks it closed. A closed disk fails as an invalid handle
// before any call: on Windows INVALID_HANDLE_VALUE also stands for the process.
int WriteBlock(DISKINFO *disk, LONGLONG offset, const BYTE *block, DWORD length) {
    if (disk->hDisk == INVALID_HANDLE_VALUE) {
        LogMessage("Error in Write of first sector error (%d)\n", static_cast<int>(ERROR_INVALID_HANDLE));
        return 0;
    }
    if (WriteDiskBytes(disk->hDisk, offset, block, length))
        return 1;
    CloseHandle(disk->hDisk);
    disk->hDisk = INVALID_HANDLE_VALUE;
    return 0;
}

} // namespace

int __cdecl DeleteDiskData(DISKINFO *pDisk) {
    const DWORD length = WipeBlockLength(pDisk->Geometry);
    BYTE *block = length != 0 ? static_cast<BYTE *>(TobjAlloc(length)) : nullptr;
    if (block == nullptr)
        return 0;
    // TobjAlloc gives the block zero-filled.
    int result = WriteBlock(pDisk, 0, block, length);
    if (result && pDisk->pSlots == nullptr)
        result = 0;
    for (DWORD k = 0; result && k < pDisk->nSlots; ++k) {
        const PARTINFO &slot = pDisk->pSlots[k];
        if (!slot.bValid)
            continue;
        const LONGLONG stamp = StampSectorOffset(slot.StartingOffset.QuadPart, slot.HiddenSectors,
                                                 pDisk->Geometry.BytesPerSector);
        result = WriteBlock(pDisk, stamp, block, length);
    }
    TobjFree(block);
    return result;
}
