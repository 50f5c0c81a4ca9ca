// View change detection: a caller's earlier inventory (its view) compared with
// the disks as they are now. On the way the node's links and the view's link
// names are brought into line with the stamps; what is gone or new makes the
// result 1.
#include "inventory/inventory_private.h"
#include "links/links_private.h"
#include "reconcile/reconcile_private.h"
#include "support/text.h"

namespace {

// 1 when the view's name may have been made a link by the library: only then
// is anything of it removed.
int WasLinkable(const PARTINFO &view) {
    return view.szLinkName[0] != '\0' && LinkNameRefusal(view.szLinkName) == nullptr;
}

// The present name of `now` (slot `k` of `present`), which differs from the
// view's, brought onto this node: 1 when it is a name that may be linked; else
// 0 after its line in the log, with nothing removed or defined for it, except
// that a name stamped on more partitions loses its mappings to all of them.
int AdmitPresentName(DISKINFO *inventory, const NAMEHOLDERS *holders, DISKINFO *present, DWORD k) {
    const PARTINFO &now = present->pSlots[k];
    if (now.szLinkName[0] == '\0')
        return 1;
    char field[TOBJ_LINK_NAME_SIZE];
    GetStampNameField(present, k, field);
    if (!AdmitLinkName(field, now.szDevicePath))
        return 0;
    const DWORD count = CountNameHolders(inventory, holders, now.szLinkName);
    if (count <= 1)
        return 1;
    LogSharedStampName(present, k, count);
    ForEachNameHolder(inventory, holders, now.szLinkName, [&](DISKINFO *disk, DWORD slot) {
        RemoveLink(now.szLinkName, disk->pSlots[slot].szDevicePath);
    });
    return 0;
}

// Compares one view slot of a disk that is still present. 1 when its
// partition is gone.
int CompareSlot(DISKINFO *inventory, const NAMEHOLDERS *holders, DISKINFO *present,
                PARTINFO *view) {
    PARTINFO *now = FindMatchingSlot(present, view);
    if (now == nullptr) {
        // The link of a gone partition goes too. The name decides, not
        // bLinked: a name this operation copied into the view leaves bLinked
        // as the scan set it, and its link must not outlive the partition.
        if (WasLinkable(*view))
            RemoveLink(view->szLinkName, view->szDevicePath);
        return 1;
    }
    if (SlotNameIs(view->szLinkName, now->szLinkName))
        return 0;
    // A refused name is logged once: it is copied into the view like any
    // other, so the next comparison finds the names equal. Until the stamp
    // changes again the slot's links stay as they are.
    const DWORD k = static_cast<DWORD>(now - present->pSlots);
    if (AdmitPresentName(inventory, holders, present, k)) {
        // Remove, define, copy: the old link from the view's path, the
        // present name on the present path. An empty name is no link to
        // remove or define.
        if (WasLinkable(*view))
            RemoveLink(view->szLinkName, view->szDevicePath);
        if (now->szLinkName[0] != '\0')
            DefineLink(now->szLinkName, now->szDevicePath);
    }
    TobjCopyText(view->szLinkName, sizeof view->szLinkName, now->szLinkName);
    return 0;
}

} // namespace

int __cdecl HasViewChanged(DISKINFO *pView) {
    int result = 0;
    DISKINFO *present = GetTarvexObjects();
    NAMEHOLDERS *holders = MakeNameHolders(present);
    for (DISKINFO *disk = pView; disk != nullptr; disk = disk->pNext) {
        DISKINFO *now = FindDiskBySignature(present, disk->dwSignature);
        if (now == nullptr) {
            DeleteAllDosDevices(disk, 0);
            result = 1;
            continue;
        }
        for (DWORD k = 0; k < disk->nSlots; ++k)
            if (disk->pSlots[k].bValid && CompareSlot(present, holders, now, &disk->pSlots[k]))
                result = 1;
    }
    if (result == 0 && HasNewPartition(present))
        result = 1;
    FreeNameHolders(holders);
    DeleteAllDiskInfo(present);
    return result;
}
