// Matching a caller's view with the present inventory: a view slot with its
// present slot, and the present slots that no view slot matched.
#include "reconcile/reconcile_private.h"

PARTINFO *FindMatchingSlot(DISKINFO *present, const PARTINFO *view) {
    if (!view->bValid)
        return nullptr;
    for (DWORD k = 0; k < present->nSlots; ++k) {
        PARTINFO &slot = present->pSlots[k];
        if (slot.bValid && slot.StartingOffset.QuadPart == view->StartingOffset.QuadPart &&
            slot.PartitionLength.QuadPart == view->PartitionLength.QuadPart &&
            slot.PartitionNumber == view->PartitionNumber) {
            slot.bMark = 1;
            return &slot;
        }
    }
    return nullptr;
}

int HasNewPartition(const DISKINFO *present) {
    for (const DISKINFO *disk = present; disk != nullptr; disk = disk->pNext)
        for (DWORD k = 0; k < disk->nSlots; ++k)
            if (disk->pSlots[k].bValid && !disk->pSlots[k].bMark)
                return 1;
    return 0;
}
