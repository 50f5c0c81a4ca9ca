// Link creation: the names a caller asked for on the partitions of one disk are
// written into their stamps and defined as links, slot by slot.
#include <string.h>

#include "inventory/inventory_private.h"
#include "links/links_private.h"
#include "support/log.h"
#include "support/text.h"

namespace {

int CarriesRequest(const PARTINFO &slot) {
    return slot.bValid && (slot.szNewLinkName[0] != '\0' || slot.bMark);
}

// A requested name is defined as a link only when it fits a name field with its
// terminator (a cut name would be another name) and takes over no name of the
// system. Checked before the slot is changed, so a refused slot keeps all it had.
int IsAcceptableRequest(const PARTINFO &slot) {
    if (slot.szNewLinkName[0] == '\0')
        return 1;
    if (strnlen(slot.szNewLinkName, sizeof slot.szNewLinkName) == sizeof slot.szNewLinkName) {
        LogMessage("Link name for %s refused: it does not end within %d characters\n",
                   slot.szDevicePath, static_cast<int>(sizeof slot.szNewLinkName - 1));
        return 0;
    }
    return IsAcceptableLinkName(slot.szNewLinkName, slot.szDevicePath);
}

// Carries out the request of one slot; 0 when its stamp or its link failed.
int ApplyRequest(DISKINFO *disk, PARTINFO *slot) {
    // One removal only: the mapping the slot's own link made.
    if (slot->bLinked)
        DefineDosDeviceA(kRemoveExact, slot->szLinkName, slot->szDevicePath);
    slot->bMark = 0;
    TobjCopyText(slot->szPrevLinkName, sizeof slot->szPrevLinkName, slot->szLinkName);
    TobjCopyText(slot->szLinkName, sizeof slot->szLinkName, slot->szNewLinkName);
    if (!WriteLinkStamp(disk, slot)) {
        LogMessage("Error Marking partition\n");
        return 0;
    }
    if (slot->szLinkName[0] == '\0') {
        slot->bLinked = 0;
    } else if (!DefineLink(slot->szLinkName, slot->szDevicePath)) {
        LogMessage("Error Creating Symbolic link\n");
        return 0;
    } else {
        slot->bLinked = 1;
    }
    slot->szNewLinkName[0] = '\0';
    return 1;
}

} // namespace

int __cdecl CreateLinksFromGUI(DISKINFO *pDisk) {
    if (pDisk == nullptr)
        return 0;
    HANDLE handle = OpenPhysicalDisk(pDisk->pszDiskName, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    pDisk->hDisk = handle;

    int result = 1;
    for (DWORD k = 0; k < pDisk->nSlots; ++k) {
        PARTINFO *slot = &pDisk->pSlots[k];
        if (!CarriesRequest(*slot))
            continue;
        // A refused name leaves its slot untouched; the slots behind it are
        // still carried out, and the result tells that one was not.
        if (!IsAcceptableRequest(*slot)) {
            result = 0;
            continue;
        }
        if (!ApplyRequest(pDisk, slot)) {
            result = 0;
            break;
        }
    }

    CloseHandle(pDisk->hDisk);
    pDisk->hDisk = INVALID_HANDLE_VALUE;
    return result;
}
