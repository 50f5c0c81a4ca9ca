// Disk discovery: the physical disks are the DOS device names "PhysicalDrive"
// followed by decimal digits.
#include <string.h>

#include "inventory/inventory_private.h"
#include "support/alloc.h"
#include "support/log.h"
#include "support/text.h"

int IsPhysicalDriveName(const char *name) {
    if (!TobjEqualNoCase(name, kDiskNamePrefix, kDiskNamePrefixLength))
        return 0;
    const char *digits = name + kDiskNamePrefixLength;
    if (*digits == '\0')
        return 0;
    for (; *digits != '\0'; ++digits)
        if (*digits < '0' || *digits > '9')
            return 0;
    return 1;
}

char *GetPhysicalDriveNames(void) {
    char *devices = static_cast<char *>(TobjAlloc(kDeviceListSize));
    if (devices == nullptr)
        return nullptr;
    char *names = static_cast<char *>(TobjAlloc(kNameBufferSize));
    if (names == nullptr) {
        TobjFree(devices);
        return nullptr;
    }
    DWORD stored = QueryDosDeviceA(nullptr, devices, kDeviceListSize);
    if (stored == 0) {
        const DWORD error = GetLastError();
        TobjFree(devices);
        TobjFree(names);
        LogMessage("Error getting dos devices %d\n", static_cast<int>(error));
        return nullptr;
    }
    if (stored > kDeviceListSize)
        stored = kDeviceListSize;

    // Only whole names followed by at least one more byte of the list are walked
    // (a name list ends with an empty name), so the kept names and the empty name
    // behind them always fit the name buffer.
    const char *end = devices + stored;
    size_t kept = 0;
    for (const char *name = devices; name < end && *name != '\0';) {
        const size_t length = strnlen(name, static_cast<size_t>(end - name));
        if (name + length + 1 >= end)
            break;
        if (IsPhysicalDriveName(name)) {
            memcpy(names + kept, name, length + 1);
            kept += length + 1;
            names[kept] = '\0';
        }
        name += length + 1;
    }
    TobjFree(devices);
    if (kept == 0) {
        TobjFree(names);
        return nullptr;
    }
    return names;
}
