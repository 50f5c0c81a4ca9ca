// Disk discovery: the physical disks are the DOS device names "PhysicalDrive"
// followed by decimal digits.
#include <string.h>

#include "inventory/inventory_private.h"
#include "support/alloc.h"
#include "support/log.h"

namespace {

// All DOS device names of the system as a name list, in a block of the library
// of *size bytes, grown in steps while the system finds it too small; *stored is
// the part the system filled. Null (after its message, if any) on failure.
char *ListDosDevices(DWORD *size, DWORD *stored) {
    for (*size = kDeviceListStep;; *size += kDeviceListStep) {
        char *devices = static_cast<char *>(TobjAlloc(*size));
        if (devices == nullptr)
            return nullptr;
        *stored = QueryDosDeviceA(nullptr, devices, *size);
        if (*stored != 0) {
            if (*stored > *size)
                *stored = *size;
            return devices;
        }
        const DWORD error = GetLastError();
        TobjFree(devices);
        if (error != ERROR_INSUFFICIENT_BUFFER || *size + kDeviceListStep > kMaxDeviceListSize) {
            LogMessage("Error getting dos devices %d\n", static_cast<int>(error));
            return nullptr;
        }
    }
}

} // namespace

char *GetPhysicalDriveNames(void) {
    DWORD size = 0;
    DWORD stored = 0;
    char *devices = ListDosDevices(&size, &stored);
    if (devices == nullptr)
        return nullptr;
    char *names = static_cast<char *>(TobjAlloc(size));
    if (names == nullptr) {
        TobjFree(devices);
        return nullptr;
    }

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
