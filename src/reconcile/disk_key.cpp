// Drive-letter suppression: the eligible partitions of an inventory get no
// drive letter from the system. Their entries in the disk registry value are
// switched off, and the value is written back whole when that changed it.
#include "reconcile/reconcile_private.h"
#include "support/alloc.h"
#include "support/log.h"

namespace {

constexpr char kDiskKey[] = "SYSTEM\\Disk";
constexpr char kInformationValue[] = "Information";

// The value read whole into a block of the library's heap, its length in
// *size; null when it is missing, can't be read or has grown since its size
// was asked (the caller then leaves it alone).
BYTE *ReadInformation(HKEY key, DWORD *size) {
    DWORD wanted = 0;
    if (RegQueryValueExA(key, kInformationValue, nullptr, nullptr, nullptr, &wanted) !=
        ERROR_SUCCESS)
        return nullptr;
    // A block of at least one byte, so that an empty value still has a buffer.
    BYTE *value = static_cast<BYTE *>(TobjAlloc(wanted > 0 ? wanted : 1));
    if (value == nullptr)
        return nullptr;
    DWORD read = wanted;
    if (RegQueryValueExA(key, kInformationValue, nullptr, nullptr, value, &read) != ERROR_SUCCESS) {
        TobjFree(value);
        return nullptr;
    }
    *size = read;
    return value;
}

// Reads, changes and writes back the value of the open disk key.
int UpdateInformation(HKEY key, DISKINFO *inventory) {
    DWORD size = 0;
    BYTE *value = ReadInformation(key, &size);
    if (value == nullptr)
        return 0;
    int changed = 0;
    int result = SuppressDriveLetters(inventory, value, size, &changed);
    if (result && changed) {
        LogMessage("Writing the disk key\n");
        result =
            RegSetValueExA(key, kInformationValue, 0, REG_BINARY, value, size) == ERROR_SUCCESS;
    } else if (result) {
        LogMessage("No Write of the disk key\n");
    }
    TobjFree(value);
    return result;
}

} // namespace

int __cdecl DiskKeyUpdate(DISKINFO *pInventory) {
    if (pInventory == nullptr)
        return 0;
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, kDiskKey, &key) != ERROR_SUCCESS)
        return 0;
    const int result = UpdateInformation(key, pInventory);
    RegCloseKey(key);
    return result;
}
