// Link creation: the names a caller asked for on the partitions of one disk are
// written into their stamps and defined as links, slot by slot.
#include "inventory/inventory_private.h"
#include "links/links_private.h"
#include "support/log.h"
#include "support/text.h"

namespace {

int CarriesRequest(const PARTINFO &slot) {
    return slot.bValid && (slot.szNewLinkName[0] != '\0' || slot.bMark);
}

// A requested name is defined as a link only when the one rule of link names
// admits it. Checked before the slot is changed, so a refused slot keeps all it
// had, its link included.
int IsAcceptableRequest(const PARTINFO &slot) {
    return slot.szNewLinkName[0] == '\0' || AdmitLinkName(slot.szNewLinkName, slot.szDevicePath);
}

// Carries out the request of one slot; 0 when its stamp or its link failed.
int ApplyRequest(DISKINFO *disk, PARTINFO *slot) {
    // One removal only: the mapping the slot's own link made. A name the rule
    // refuses was never made its link, so nothing of that name is removed.
    if (slot->bLinked && LinkNameRefusal(slot->szLinkName) == nullptr)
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
        // A refused name is that slot's failure, as a failed stamp is: the
        // slots behind it are left alone, so that 0 always means "carried out
        // up to the slot that failed". The refused slot itself keeps all it had.
        if (!IsAcceptableRequest(*slot) || !ApplyRequest(pDisk, slot)) {
            result = 0;
            break;
        }
    }

    CloseHandle(pDisk->hDisk);
    pDisk->hDisk = INVALID_HANDLE_VALUE;
    return result;
}
