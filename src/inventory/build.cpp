// The inventory build: every physical disk is opened and scanned, renumbered and
// scanned again when its partition numbers are unusable, and chained with its
// handle closed when it holds an eligible partition.
#include <string.h>

#include "inventory/inventory_private.h"
#include "support/alloc.h"
#include "support/log.h"

namespace {

// 1 when two scans of a disk gave every slot the same partition number.
int SameNumbers(const DISKINFO *before, const DISKINFO *after) {
    if (before->nSlots != after->nSlots)
        return 0;
    for (DWORD k = 0; k < before->nSlots; ++k)
        if (before->pSlots[k].PartitionNumber != after->pSlots[k].PartitionNumber)
            return 0;
    return 1;
}

void FreeIfAny(DISKINFO *disk) {
    if (disk != nullptr)
        FreeDiskInfo(disk);
}

// The scanned record of disk `name`, open, with usable partition numbers; null
// when the disk can't be opened or fails its scan, or when its numbers stay
// unusable: at once when a rewrite the system took left them as they were (a
// disk of more than 1,000 logical drives can't be helped), else after
// kMaxRenumberRounds rewrites. Those last two add 1 to *unusable.
DISKINFO *ExamineDisk(const char *name, DWORD *unusable) {
    // The record of the scan before the last rewrite (closed), to compare with.
    DISKINFO *previous = nullptr;
    int rewritten = 0;
    for (int rewrites = 0;; ++rewrites) {
        DISKINFO *disk = QueryOpenPhysicalDisk(name);
        if (disk != nullptr && QueryDiskPartitions(disk) == nullptr) {
            FreeDiskInfo(disk);
            disk = nullptr;
        }
        if (disk == nullptr || disk->bRenumber == 0) {
            FreeIfAny(previous);
            return disk;
        }
        if (previous != nullptr && rewritten && SameNumbers(previous, disk)) {
            LogMessage("Disk %s left out: the rewrite left its unusable partition numbers as they "
                       "were\n",
                       name);
            FreeDiskInfo(previous);
            FreeDiskInfo(disk);
            *unusable += 1;
            return nullptr;
        }
        FreeIfAny(previous);
        if (rewrites == kMaxRenumberRounds) {
            LogMessage("Disk %s left out: partition numbers still unusable after %d rewrites\n", name,
                       kMaxRenumberRounds);
            FreeDiskInfo(disk);
            *unusable += 1;
            return nullptr;
        }
        // Whether the system took the rewrite shows in the next scan.
        rewritten = RewriteDriveLayout(disk);
        CloseHandle(disk->hDisk);
        disk->hDisk = INVALID_HANDLE_VALUE;
        previous = disk;
    }
}

} // namespace

DISKINFO *BuildInventory(DWORD *unusable) {
    *unusable = 0;
    char *names = GetPhysicalDriveNames();
    if (names == nullptr) {
        LogMessage("Error obtaining physical drives\n");
        return nullptr;
    }
    DISKINFO *first = nullptr;
    DISKINFO *last = nullptr;
    for (const char *name = names; *name != '\0'; name += strlen(name) + 1) {
        DISKINFO *disk = ExamineDisk(name, unusable);
        if (disk == nullptr)
            continue;
        CloseHandle(disk->hDisk);
        disk->hDisk = INVALID_HANDLE_VALUE;
        disk->pNext = nullptr;
        if (last == nullptr)
            first = disk;
        else
            last->pNext = disk;
        last = disk;
    }
    if (first == nullptr) {
        TobjFree(names);
        return nullptr;
    }
    first->pNameBuffer = names;
    return first;
}

DISKINFO *__cdecl GetTarvexObjects(void) {
    DWORD unusable = 0;
    return BuildInventory(&unusable);
}
