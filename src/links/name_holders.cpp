// The eligible slots of an inventory by the names of their stamps. A name that
// two eligible partitions carry can't tell programs which one they mean, so it
// is defined for neither: regeneration and the view comparison look up every
// stamped name here, once per slot, in a table sorted by the name's hash.
#include <stdlib.h>

#include "inventory/inventory_private.h"
#include "links/links_private.h"
#include "support/alloc.h"
#include "support/text.h"

namespace {

int CompareHolders(const void *a, const void *b) {
    const NAMEHOLDER *x = static_cast<const NAMEHOLDER *>(a);
    const NAMEHOLDER *y = static_cast<const NAMEHOLDER *>(b);
    if (x->dwHash != y->dwHash)
        return x->dwHash < y->dwHash ? -1 : 1;
    return x->nOrder < y->nOrder ? -1 : (x->nOrder > y->nOrder ? 1 : 0);
}

// 1 when slot `slot` of `disk` holds a name at all: eligible, with a stamp name
// that may be a link.
int HoldsAName(const DISKINFO *disk, DWORD slot) {
    const PARTINFO &s = disk->pSlots[slot];
    if (!s.bValid || s.szLinkName[0] == '\0')
        return 0;
    char field[TOBJ_LINK_NAME_SIZE];
    GetStampNameField(disk, slot, field);
    return LinkNameRefusal(field) == nullptr;
}

} // namespace

int HoldsStampName(const DISKINFO *disk, DWORD slot, const char *name) {
    return HoldsAName(disk, slot) && TobjSameTextNoCase(disk->pSlots[slot].szLinkName, name);
}

NAMEHOLDERS *MakeNameHolders(DISKINFO *inventory) {
    DWORD count = 0;
    for (const DISKINFO *disk = inventory; disk != nullptr; disk = disk->pNext)
        for (DWORD k = 0; k < disk->nSlots; ++k)
            count += static_cast<DWORD>(HoldsAName(disk, k));
    if (count == 0)
        return nullptr;
    auto *holders = static_cast<NAMEHOLDERS *>(
        TobjAlloc(sizeof(NAMEHOLDERS) + SIZE_T{count} * sizeof(NAMEHOLDER)));
    if (holders == nullptr)
        return nullptr;
    holders->nHolders = count;
    holders->pHolders = reinterpret_cast<NAMEHOLDER *>(holders + 1);
    DWORD i = 0;
    DWORD order = 0;
    for (DISKINFO *disk = inventory; disk != nullptr; disk = disk->pNext)
        for (DWORD k = 0; k < disk->nSlots; ++k, ++order)
            if (HoldsAName(disk, k))
                holders->pHolders[i++] =
                    NAMEHOLDER{DeviceTextHash(disk->pSlots[k].szLinkName), order, disk, k};
    qsort(holders->pHolders, count, sizeof(NAMEHOLDER), CompareHolders);
    return holders;
}

void FreeNameHolders(NAMEHOLDERS *holders) { TobjFree(holders); }

DWORD name_holders::FirstOfHash(const NAMEHOLDERS *holders, DWORD hash) {
    DWORD low = 0;
    DWORD high = holders->nHolders;
    while (low < high) {
        const DWORD middle = low + (high - low) / 2;
        if (holders->pHolders[middle].dwHash < hash)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

DWORD CountNameHolders(DISKINFO *inventory, const NAMEHOLDERS *holders, const char *name) {
    return ForEachNameHolder(inventory, holders, name, [](DISKINFO *, DWORD) {});
}
