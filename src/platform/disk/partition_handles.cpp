// Handles on one partition: the window of the disk that a partition's device
// path reaches.
#include "disk/disk_handle.h"

#include <algorithm>

#include "winioctl.h"

namespace tobjplat {

DWORD LimitToPartition(DiskHandle *handle, uint32_t number) {
    layout::Layout parsed;
    if (const layout::Outcome o = ReadNodeLayout(*handle, &parsed); o.error != ERROR_SUCCESS)
        return o.error;
    // The first entry that holds a partition and carries the number: entries
    // that are empty or extended have no device of their own.
    for (const PARTITION_INFORMATION &entry : parsed.entries) {
        const BYTE type = entry.PartitionType;
        if (entry.PartitionNumber != number || type == PARTITION_ENTRY_UNUSED ||
            type == PARTITION_EXTENDED || type == PARTITION_XINT13_EXTENDED)
            continue;
        // The parser keeps every entry inside the disk; the bound is kept anyway.
        const uint64_t first = std::min(static_cast<uint64_t>(entry.StartingOffset.QuadPart),
                                        handle->size);
        handle->first = first;
        handle->length = std::min(static_cast<uint64_t>(entry.PartitionLength.QuadPart),
                                  handle->size - first);
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

} // namespace tobjplat
