// View change detection: a caller's earlier inventory (its view) compared with
// the disks as they are now. On the way the node's links and the view's link
// names are brought into line with the stamps; what is gone or new makes the
// result 1.
#include "links/links_private.h"
#include "reconcile/reconcile_private.h"
#include "support/text.h"

namespace {

// Compares one view slot of a disk that is still present. 1 when its
// partition is gone.
int CompareSlot(DISKINFO *present, PARTINFO *view) {
    const PARTINFO *now = FindMatchingSlot(present, view);
    if (now == nullptr) {
        // The link of a gone partition goes too. The name decides, not
        // bLinked: a name this operation copied into the view leaves bLinked
        // as the scan set it, and its link must not outlive the partition.
        if (view->szLinkName[0] != '\0')
            RemoveLink(view->szLinkName, view->szDevicePath);
        return 1;
    }
    if (SlotNameIs(view->szLinkName, now->szLinkName))
        return 0;
    // Remove, define, copy: the old link from the view's path, the present
    // name on the present path. An empty name is no link to remove or define.
    if (view->szLinkName[0] != '\0')
        RemoveLink(view->szLinkName, view->szDevicePath);
    if (now->szLinkName[0] != '\0')
        DefineLink(now->szLinkName, now->szDevicePath);
    TobjCopyText(view->szLinkName, sizeof view->szLinkName, now->szLinkName);
    return 0;
}

} // namespace

int __cdecl HasViewChanged(DISKINFO *pView) {
    int result = 0;
    DISKINFO *present = GetTarvexObjects();
    for (DISKINFO *disk = pView; disk != nullptr; disk = disk->pNext) {
        DISKINFO *now = FindDiskBySignature(present, disk->dwSignature);
        if (now == nullptr) {
            DeleteAllDosDevices(disk, 0);
            result = 1;
            continue;
        }
        for (DWORD k = 0; k < disk->nSlots; ++k)
            if (disk->pSlots[k].bValid && CompareSlot(now, &disk->pSlots[k]))
                result = 1;
    }
    if (result == 0 && HasNewPartition(present))
        result = 1;
    DeleteAllDiskInfo(present);
    return result;
}
