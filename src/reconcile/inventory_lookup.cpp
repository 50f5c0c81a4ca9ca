// Lookups in an inventory: a disk by its signature, an eligible partition by
// its place on the disk.
#include "reconcile/reconcile_private.h"

DISKINFO *FindDiskBySignature(DISKINFO *inventory, DWORD signature) {
    for (DISKINFO *disk = inventory; disk != nullptr; disk = disk->pNext)
        if (disk->dwSignature == signature)
            return disk;
    return nullptr;
}

int HasInventoryPartition(const DISKINFO *disk, LONGLONG start, LONGLONG length) {
    for (DWORD k = 0; k < disk->nSlots; ++k) {
        const PARTINFO &slot = disk->pSlots[k];
        if (slot.bValid && slot.StartingOffset.QuadPart == start &&
            slot.PartitionLength.QuadPart == length)
            return 1;
    }
    return 0;
}
