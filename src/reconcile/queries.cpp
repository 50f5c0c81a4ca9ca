// Questions a caller asks while it edits an inventory or reads its command
// line: whether a link name is taken, recording a name for a partition, and the
// disk number of an argument. None touches a disk, the registry or the log.
#include <stdint.h>
#include <string.h>

#include "reconcile/reconcile_private.h"
#include "support/text.h"

int __cdecl IsLinkNameInUse(DISKINFO *pInventory, const char *pszName) {
    // The first valid slot that has the name, requested or current, decides.
    for (const DISKINFO *disk = pInventory; disk != nullptr; disk = disk->pNext) {
        for (DWORD k = 0; k < disk->nSlots; ++k) {
            const PARTINFO &slot = disk->pSlots[k];
            if (!slot.bValid)
                continue;
            if (SlotNameIs(slot.szNewLinkName, pszName))
                return -1;
            if (SlotNameIs(slot.szLinkName, pszName))
                return 1;
        }
    }
    return 0;
}

namespace {

// The first valid slot of the inventory whose device path is `path`, or null.
PARTINFO *FindSlotByDevicePath(DISKINFO *inventory, const char *path) {
    for (DISKINFO *disk = inventory; disk != nullptr; disk = disk->pNext)
        for (DWORD k = 0; k < disk->nSlots; ++k)
            if (disk->pSlots[k].bValid && SlotNameIs(disk->pSlots[k].szDevicePath, path))
                return &disk->pSlots[k];
    return nullptr;
}

} // namespace

int __cdecl UpdateTarvexMap(DISKINFO *pInventory, const char *pszName, const char *pszDevicePath,
                            DWORD dwFlags) {
    if (pszName == nullptr || pszDevicePath == nullptr || pInventory == nullptr)
        return 0;
    PARTINFO *slot = FindSlotByDevicePath(pInventory, pszDevicePath);
    if (slot == nullptr)
        return 0;
    if (dwFlags & 1) {
        // A name that does not fit the field with its terminator is refused
        // rather than cut: a cut name would be a different name.
        if (strnlen(pszName, TOBJ_LINK_NAME_SIZE) == TOBJ_LINK_NAME_SIZE)
            return 0;
        TobjCopyText(slot->szNewLinkName, sizeof slot->szNewLinkName, pszName);
        return 1;
    }
    if (slot->nAliases >= TOBJ_MAX_ALIASES)
        return 0;
    slot->apszAliases[slot->nAliases++] = pszName;
    return 1;
}

int __cdecl GetDiskNumberFromArg(const char *pszArg) {
    // The first two characters (a prefix such as "-d") are not examined.
    if (strnlen(pszArg, 3) <= 2)
        return -1;
    int64_t value = 0;
    for (const char *digit = pszArg + 2; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9')
            return -1;
        value = value * 10 + (*digit - '0');
        // No disk number is beyond a LONG: a longer number is no disk's.
        if (value > INT32_MAX)
            return -1;
    }
    return static_cast<int>(value);
}
