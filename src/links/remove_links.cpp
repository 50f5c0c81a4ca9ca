// Removal of the names of a disk's eligible partitions: every DOS device
// mapping and persistent registry definition that targets one of them, and
// their drive letters.
#include "links/links_private.h"
#include "support/log.h"
#include "support/text.h"

namespace {

// Whether slot `slot` is handled under `flags`: eligible, and with bit 0 set
// only when a new name is pending for it.
bool IsHandled(const PARTINFO &slot, DWORD flags) {
    if (!slot.bValid)
        return false;
    return (flags & 1) == 0 || slot.szNewLinkName[0] != '\0';
}

// Every mapping of the snapshot whose target is `devicePath`, whatever kind of
// name it has (a link, a drive letter, any other name).
void RemoveMappingsTo(const DOSDEVICE *devices, const char *devicePath) {
    for (const DOSDEVICE *device = devices; device != nullptr; device = device->pNextDevice)
        for (DWORD i = 0; i < device->nTargets; ++i)
            if (TobjSameTextNoCase(device->apszTargets[i], devicePath))
                RemoveLink(device->pszName, device->apszTargets[i]);
}

void DeleteDefinitionsOf(const REGDOSDEVICE *values, const char *devicePath) {
    for (const REGDOSDEVICE *value = values; value != nullptr; value = value->pNextValue)
        if (TobjSameTextNoCase(value->szTarget, devicePath))
            DeleteRegistryDosDevice(value->szValueName);
}

} // namespace

int __cdecl DeleteAllDosDevices(DISKINFO *pDisk, DWORD dwFlags) {
    if (pDisk == nullptr || pDisk->pSlots == nullptr)
        return 0;
    // Snapshots taken once: the removals below don't change what is walked.
    DOSDEVICE *devices = GetListOfDefinedDevices();
    REGDOSDEVICE *values = GetRegistryDosDevices();
    for (DWORD k = 0; k < pDisk->nSlots; ++k) {
        const PARTINFO &slot = pDisk->pSlots[k];
        if (!IsHandled(slot, dwFlags))
            continue;
        RemoveMappingsTo(devices, slot.szDevicePath);
        DeleteDefinitionsOf(values, slot.szDevicePath);
    }
    ReleaseListOfDevices(devices);
    FreeRegistryDosDevices(values);
    return 0;
}

int __cdecl DeleteAllDriveLettersForPartition(DISKINFO *pDisk) {
    if (pDisk->pSlots == nullptr)
        return 0;
    for (DWORD k = 0; k < pDisk->nSlots; ++k)
        if (pDisk->pSlots[k].bValid && !RemoveDriveLetters(pDisk->pSlots[k].szDevicePath))
            LogMessage("Error deleting symbolic link\n");
    return 1;
}
