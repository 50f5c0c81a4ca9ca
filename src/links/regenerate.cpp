// Link regeneration: a node's links brought into line with the stamps of the
// disks it sees, from a fresh inventory that goes to the caller.
#include "links/links_private.h"

DISKINFO *__cdecl RegenerateSymbolicLinks(void) {
    DISKINFO *inventory = GetTarvexObjects();
    // The system gives the partitions no drive letter at its next start; this
    // comes before any link is touched, also when no disk was found.
    DiskKeyUpdate(inventory);
    // Snapshots taken once, before the first disk: every disk is handled by them.
    DOSDEVICE *devices = GetListOfDefinedDevices();
    REGDOSDEVICE *values = GetRegistryDosDevices();
    // The list is swept once per stamped partition; its index keeps that cheap
    // (without memory for it, every sweep reads the whole list).
    DEVICEINDEX *index = MakeDeviceIndex(devices);
    // Each stamped name is looked up among all disks: a name on two partitions
    // is defined for neither.
    NAMEHOLDERS *holders = MakeNameHolders(inventory);
    for (DISKINFO *disk = inventory; disk != nullptr; disk = disk->pNext)
        RegenerateDiskLinks(devices, values, disk, inventory, holders, index);
    FreeNameHolders(holders);
    FreeDeviceIndex(index);
    ReleaseListOfDevices(devices);
    FreeRegistryDosDevices(values);
    return inventory;
}
