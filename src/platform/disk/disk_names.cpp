// Disk and partition names and device paths.
#include "disk/disk_names.h"

#include <strings.h>

#include <climits>
#include <cstring>

namespace tobjplat {
namespace {

constexpr char kDiskPrefix[] = "\\Device\\Harddisk";
constexpr char kPartitionPrefix[] = "\\Partition";

// Reads the decimal number at `*at` up to `end` (or the end of `text`) into
// *number and moves *at behind it. NT's object names carry no leading zeros:
// "Harddisk01" names nothing.
bool TakeNumber(const std::string &text, size_t *at, long long limit, long long *number) {
    size_t i = *at;
    *number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        *number = *number * 10 + (text[i] - '0');
        if (*number > limit)
            return false;
        ++i;
    }
    const size_t digits = i - *at;
    if (digits == 0 || (digits > 1 && text[*at] == '0'))
        return false;
    *at = i;
    return true;
}

bool TakePrefix(const std::string &text, size_t *at, const char *prefix) {
    const size_t length = std::strlen(prefix);
    if (text.size() - *at < length || strncasecmp(text.c_str() + *at, prefix, length) != 0)
        return false;
    *at += length;
    return true;
}

} // namespace

std::string PhysicalDriveName(int disk) { return "PhysicalDrive" + std::to_string(disk); }

std::string PartitionTarget(int disk, uint32_t partition) {
    return kDiskPrefix + std::to_string(disk) + kPartitionPrefix + std::to_string(partition);
}

std::string WholeDiskTarget(int disk) { return PartitionTarget(disk, 0); }

bool ParseDiskTarget(const std::string &target, int *disk, uint32_t *partition) {
    size_t at = 0;
    long long d = 0;
    long long p = 0;
    if (!TakePrefix(target, &at, kDiskPrefix) || !TakeNumber(target, &at, INT_MAX, &d) ||
        !TakePrefix(target, &at, kPartitionPrefix) || !TakeNumber(target, &at, UINT32_MAX, &p) ||
        at != target.size())
        return false;
    *disk = static_cast<int>(d);
    *partition = static_cast<uint32_t>(p);
    return true;
}

} // namespace tobjplat
