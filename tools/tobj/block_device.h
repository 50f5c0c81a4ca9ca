// What the kernel says of a path that may be a block device, and a block
// device held for a command that destroys what it holds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tobjplat/node/kernel_partitions.h"

namespace tobj {

struct DeviceFacts {
    bool block = false;       // a block device; else a regular file or other
    uint64_t bytes = 0;       // its size (a file's length)
    uint32_t sector_size = 0; // a block device's logical sector size; 0 for a file
    bool read_only = false;   // a block device the kernel refuses writes to (BLKROGET)
    dev_t device = 0;         // a block device's number (st_rdev)
};

// The facts of `path`, or why they can't be had (one line).
std::string ReadDeviceFacts(const std::string &path, DeviceFacts *facts);

// A block device opened for writing with O_EXCL for as long as the object
// lives, so that nothing mounts or claims it, or any of its partitions, while
// a destructive command runs; closed with the object.
class HeldDevice {
public:
    HeldDevice() = default;
    ~HeldDevice();
    HeldDevice(const HeldDevice &) = delete;
    HeldDevice &operator=(const HeldDevice &) = delete;

    // Opens the block device `path`. A device that is in use (it or one of its
    // partitions mounted, held by another device, or held exclusively by
    // another process) is refused, naming what holds it, unless `force`: then
    // it is opened without O_EXCL and a note on standard error names the
    // holders. False with *why (one line): refused, or it can't be opened for
    // writing (a read-only device, a path that is gone).
    bool Open(const std::string &path, bool force, std::string *why);
    int fd() const { return fd_; }
    const std::string &path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// The tool's line on telling the kernel the partitions of the block device
// at `path`: what it holds now, on standard output, or why it could not be
// told, on standard error. Nothing for a disk that is no block device.
void ReportKernelTelling(const std::string &path, const tobjplat::KernelTelling &told);

} // namespace tobj
