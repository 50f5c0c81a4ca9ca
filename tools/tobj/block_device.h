// What the kernel says of a path that may be a block device.
#pragma once

#include <cstdint>
#include <string>

namespace tobj {

struct DeviceFacts {
    bool block = false;       // a block device; else a regular file or other
    uint64_t bytes = 0;       // its size (a file's length)
    uint32_t sector_size = 0; // a block device's logical sector size; 0 for a file
    bool read_only = false;   // a block device the kernel refuses writes to (BLKROGET)
};

// The facts of `path`, or why they can't be had (one line).
std::string ReadDeviceFacts(const std::string &path, DeviceFacts *facts);

} // namespace tobj
