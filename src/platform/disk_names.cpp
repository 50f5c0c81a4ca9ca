// Whole-disk names and device paths.
#include "internal/disk_names.h"

#include <strings.h>

#include <climits>
#include <cstring>

namespace tobjplat {
namespace {

// Builds the names of whole disks from their numbers and reads a number back out of a device path;
// builder and reader share the prefix and suffix below, so a path built from a non-negative number
// parses back to it.
constexpr char kDevicePrefix[] = "\\Device\\Harddisk";
constexpr char kWholeDiskSuffix[] = "\\Partition0";

} // namespace

std::string PhysicalDriveName(int disk) { return "PhysicalDrive" + std::to_string(disk); }

std::string WholeDiskTarget(int disk) {
    return kDevicePrefix + std::to_string(disk) + kWholeDiskSuffix;
}

int DiskOfWholeDiskTarget(const std::string &target) {
    const size_t prefix = std::strlen(kDevicePrefix);
    const size_t suffix = std::strlen(kWholeDiskSuffix);
    // Strictly longer, so that at least one character is left between prefix and suffix for the
    // number.
    if (target.size() <= prefix + suffix ||
        strncasecmp(target.c_str(), kDevicePrefix, prefix) != 0 ||
        strcasecmp(target.c_str() + target.size() - suffix, kWholeDiskSuffix) != 0)
        return -1;
    // NT's object names carry no leading zeros: "Harddisk01" names nothing.
    if (target[prefix] == '0' && target.size() - suffix - prefix > 1)
        return -1;
    long long disk = 0;
    for (size_t i = prefix; i < target.size() - suffix; ++i) {
        const char digit = target[i];
        if (digit < '0' || digit > '9')
            return -1;
        disk = disk * 10 + (digit - '0');
        // Checked after each digit, so 2147483648 gives -1 before the cast could change it.
        if (disk > INT_MAX)
            return -1;
    }
    return static_cast<int>(disk);
}

} // namespace tobjplat
