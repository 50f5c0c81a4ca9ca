// The inventory build: every physical disk is opened and scanned, renumbered and
// scanned again when its partition numbers are unusable, and chained with its
// handle closed when it holds an eligible partition.
#include <string.h>

#include "inventory/inventory_private.h"
#include "support/alloc.h"
#include "support/log.h"

namespace {

// The scanned record of disk `name`, open, with usable partition numbers; null
// when the disk can't be opened, fails its scan, or keeps unusable numbers
// through kMaxRenumberRounds rewrites.
DISKINFO *ExamineDisk(const char *name) {
    for (int rewrites = 0;; ++rewrites) {
        DISKINFO *disk = QueryOpenPhysicalDisk(name);
        if (disk == nullptr)
            return nullptr;
        if (QueryDiskPartitions(disk) == nullptr) {
            FreeDiskInfo(disk);
            return nullptr;
        }
        if (disk->bRenumber == 0)
            return disk;
        if (rewrites == kMaxRenumberRounds) {
            LogMessage("Disk %s left out: partition numbers still unusable after %d rewrites\n", name,
                       kMaxRenumberRounds);
            FreeDiskInfo(disk);
            return nullptr;
        }
        // Whether the system took the rewrite shows in the next scan.
        RewriteDriveLayout(disk);
        FreeDiskInfo(disk);
    }
}

} // namespace

DISKINFO *__cdecl GetTarvexObjects(void) {
    char *names = GetPhysicalDriveNames();
    if (names == nullptr) {
        LogMessage("Error obtaining physical drives\n");
        return nullptr;
    }
    DISKINFO *first = nullptr;
    DISKINFO *last = nullptr;
    for (const char *name = names; *name != '\0'; name += strlen(name) + 1) {
        DISKINFO *disk = ExamineDisk(name);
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
