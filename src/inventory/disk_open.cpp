// Opening a physical disk by its DOS device name, shared by the record maker and
// by the operations that reopen the disks of an inventory.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "inventory/inventory_private.h"
#include "support/log.h"

namespace {

// The disk number of a name "PhysicalDrive<digits>": 1 with *number set when
// the name has that form and the number fits a LONG, else 0.
int ParseDiskName(const char *name, LONG *number) {
    if (!IsPhysicalDriveName(name))
        return 0;
    int64_t value = 0;
    for (const char *digit = name + kDiskNamePrefixLength; *digit != '\0'; ++digit) {
        value = value * 10 + (*digit - '0');
        if (value > INT32_MAX)
            return 0;
    }
    *number = static_cast<LONG>(value);
    return 1;
}

} // namespace

HANDLE OpenPhysicalDisk(const char *name, LONG *number) {
    // The path is formed in a fixed buffer and the number read from the name, so
    // other names are refused before anything is opened.
    LONG parsed = 0;
    DWORD refusal = ERROR_SUCCESS;
    if (strnlen(name, kMaxDiskNameLength + 1) > kMaxDiskNameLength)
        refusal = ERROR_FILENAME_EXCED_RANGE;
    else if (!ParseDiskName(name, &parsed))
        refusal = ERROR_INVALID_NAME;
    if (refusal != ERROR_SUCCESS) {
        LogMessage("Error opening physical disk %s (Error %d)\n", name, static_cast<int>(refusal));
        return INVALID_HANDLE_VALUE;
    }

    char path[kDiskPathSize];
    snprintf(path, sizeof path, "\\\\.\\%s", name);
    HANDLE disk = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE) {
        LogMessage("Error opening physical disk %s (Error %d)\n", name,
                   static_cast<int>(GetLastError()));
        return INVALID_HANDLE_VALUE;
    }
    if (number != nullptr)
        *number = parsed;
    return disk;
}
