/* Built against the installed tobjlib through pkg-config: prints the disk number
 * of the argument "-d7", then every eligible slot of the node's inventory as
 * "<disk> <slot> <offset> <length>", or why there is none (GetLastError). */
#include <stdio.h>

#include <tobjlib.h>

int main(void) {
    printf("disk number %d\n", GetDiskNumberFromArg("-d7"));
    DISKINFO *inventory = GetTarvexObjects();
    if (inventory == NULL) {
        printf("no inventory: error %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    for (DISKINFO *disk = inventory; disk != NULL; disk = disk->pNext)
        for (DWORD i = 0; i < disk->nSlots; ++i)
            if (disk->pSlots[i].bValid)
                printf("%d %lu %lld %lld\n", (int)disk->nDiskNumber, (unsigned long)i,
                       (long long)disk->pSlots[i].StartingOffset.QuadPart,
                       (long long)disk->pSlots[i].PartitionLength.QuadPart);
    DeleteAllDiskInfo(inventory);
    return 0;
}
