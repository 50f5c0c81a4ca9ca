// ResetPartitionInfo: renumbers the partitions of every disk of a fresh
// inventory. The build itself renumbers the disks whose numbers are unusable;
// then each disk of the inventory is opened again by name and rewritten. The
// result is 1 only when there was a disk, every rewrite was taken, and no disk
// was left out because renumbering could not make its numbers usable.
#include "inventory/inventory_private.h"

int __cdecl ResetPartitionInfo(void) {
    DWORD unusable = 0;
    DISKINFO *inventory = BuildInventory(&unusable);
    int result = inventory != nullptr && unusable == 0 ? 1 : 0;
    for (DISKINFO *disk = inventory; disk != nullptr; disk = disk->pNext) {
        disk->hDisk = OpenPhysicalDisk(disk->pszDiskName, nullptr);
        if (disk->hDisk == INVALID_HANDLE_VALUE) {
            result = 0;
            continue;
        }
        if (!RewriteDriveLayout(disk))
            result = 0;
        CloseHandle(disk->hDisk);
        disk->hDisk = INVALID_HANDLE_VALUE;
    }
    DeleteAllDiskInfo(inventory);
    return result;
}
