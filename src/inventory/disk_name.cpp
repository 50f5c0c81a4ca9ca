// Disk names: "PhysicalDrive" followed by the decimal disk number.
#include "inventory/inventory_private.h"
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
