// The links of one disk rebuilt from its stamps: whatever else points at a
// stamped partition or carries its name is cleared, then its link is defined.
#include "inventory/inventory_private.h"
#include "links/links_private.h"
#include "support/log.h"
#include "support/text.h"

namespace {

// The sweep of one record of the defined-device list.
void ClearDeviceConflicts(const DOSDEVICE *device, const char *linkName, const char *devicePath) {
    const int isLink = TobjSameTextNoCase(device->pszName, linkName);
    for (DWORD i = 0; i < device->nTargets; ++i) {
        const char *target = device->apszTargets[i];
        const int isPartition = TobjSameTextNoCase(target, devicePath);
        if (!isLink && isPartition)
            RemoveLink(device->pszName, target);
        // The link also points elsewhere: its mappings to the partition go,
        // so that DefineLink meets another first target and leaves the
        // device path as the only one.
        else if (isLink && !isPartition)
            RemoveLink(linkName, devicePath);
    }
}

} // namespace

void ClearLinkConflicts(DOSDEVICE *devices, REGDOSDEVICE *values, const char *linkName,
                        const char *devicePath, const DEVICEINDEX *index) {
    if (index != nullptr) {
        // A record takes part only when its name is the link name or one of
        // its targets is the device path: the others are passed over unread.
        ForEachCandidate(index, linkName, devicePath, [&](const DOSDEVICE *device) {
            ClearDeviceConflicts(device, linkName, devicePath);
        });
    } else {
        for (const DOSDEVICE *device = devices; device != nullptr; device = device->pNextDevice)
            ClearDeviceConflicts(device, linkName, devicePath);
    }
    // No persistent definition of the name is made again at the next start.
    for (const REGDOSDEVICE *value = values; value != nullptr; value = value->pNextValue)
        if (TobjSameTextNoCase(value->szValueName, linkName))
            DeleteRegistryDosDevice(value->szValueName);
}

int RegenerateDiskLinks(DOSDEVICE *devices, REGDOSDEVICE *values, DISKINFO *disk,
                        DISKINFO *inventory, const NAMEHOLDERS *holders, const DEVICEINDEX *index) {
    if (disk == nullptr)
        return 0;
    for (DWORD k = 0; k < disk->nSlots; ++k) {
        const PARTINFO &slot = disk->pSlots[k];
        if (!slot.bValid)
            continue;
        const int lettersRemoved = RemoveDriveLetters(slot.szDevicePath);
        if (!slot.bLinked)
            continue;
        if (!lettersRemoved)
            LogMessage("Error deleting symbolic link\n");
        // A stamp is written by whatever can write the shared disk: its name,
        // as it stands there, must not take over a name of the system.
        char field[TOBJ_LINK_NAME_SIZE];
        GetStampNameField(disk, k, field);
        if (!AdmitLinkName(field, slot.szDevicePath))
            continue;
        // A name on two partitions: programs of this node could reach either,
        // so the name reaches neither.
        const DWORD count = CountNameHolders(inventory, holders, slot.szLinkName);
        if (count > 1) {
            LogSharedStampName(disk, k, count);
            RemoveLink(slot.szLinkName, slot.szDevicePath);
            continue;
        }
        ClearLinkConflicts(devices, values, slot.szLinkName, slot.szDevicePath, index);
        if (!DefineLink(slot.szLinkName, slot.szDevicePath))
            LogMessage("Error creating symbolic link\n");
    }
    return 1;
}
