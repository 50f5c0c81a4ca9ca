// The object behind a raw disk handle, and positioned transfers on its file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "formats/layout_codec.h"
#include "disk/layout_sectors.h"
#include "tobjplat/win32/base.h"
#include "tobjplat/node/machine.h"

namespace tobjplat {

// What the kernel says of an open backing file or block device.
struct BackingFacts {
    bool block = false;       // a block device (else a regular file)
    uint64_t bytes = 0;       // a file's length, a device's BLKGETSIZE64
    uint32_t sector_size = 0; // a device's logical sector size (BLKSSZGET); 0 for a file
    bool read_only = false;   // a device the kernel writes nothing to (BLKROGET)
    dev_t device = 0;         // a device's own number (st_rdev); a file's file system (st_dev)
    ino_t inode = 0;          // a file's inode; 0 for a device
};

// Reads the facts of `fd`, open on `path`, and switches a block device to
// unbuffered I/O (O_DIRECT): a shared disk must be read from the disk, not from
// this host's cache of it. Also clears O_NONBLOCK. On failure *why names the
// path: ERROR_ACCESS_DENIED for what holds no disk (a folder, a FIFO, a
// character device), ERROR_NOT_SUPPORTED for a device that refuses O_DIRECT,
// else the errno mapped.
DWORD ProbeBacking(int fd, const std::string &path, BackingFacts *facts, std::string *why);

// Whether a block device can be the disk table's disk of `sector_size`-byte
// sectors: its own sector size (ERROR_INVALID_PARAMETER), a medium at all
// (ERROR_NOT_READY: a loop device whose file was detached has 0 bytes), and a
// whole number of sectors (ERROR_INVALID_PARAMETER). A file always can: its
// bytes behind the last whole sector are not part of the disk.
DWORD CheckBacking(const BackingFacts &facts, uint32_t sector_size, const std::string &path,
                   std::string *why);

// A block of memory aligned for O_DIRECT transfers, kept by a handle and grown
// on demand, so that the library's own buffers need no alignment.
class BounceBuffer {
public:
    // At least `bytes` bytes aligned to `alignment` (a power of two); null when
    // they cannot be had. The previous contents are not kept.
    uint8_t *Reserve(size_t bytes, size_t alignment);

private:
    struct Free {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> block_;
    size_t size_ = 0;
    size_t alignment_ = 0;
};

struct DiskHandle {
    DiskHandle() = default;
    ~DiskHandle();
    DiskHandle(const DiskHandle &) = delete;
    DiskHandle &operator=(const DiskHandle &) = delete;

    int fd = -1;
    bool direct = false;    // a block device, read and written with O_DIRECT
    bool read_only = false; // a block device that refuses writes: they fail at once
    uint64_t size = 0; // bytes of the disk, whole sectors only
    // The bytes the handle's reads, writes and file position reach: the whole
    // disk, or one partition of it.
    uint64_t first = 0;  // disk offset of the handle's byte 0
    uint64_t length = 0; // bytes from there
    DiskConfig disk;     // number, sector size and geometry from the disk table
    std::string root;  // the node the handle was opened on
    DWORD access = 0;  // GENERIC_READ / GENERIC_WRITE as asked

    std::mutex lock;       // guards position
    uint64_t position = 0; // bytes from the handle's byte 0
    // What the last layout request read, kept for the calls that follow it on
    // this handle; any write through the handle drops both (DropKeptLayout).
    // - The layout it answered "too small", for the next request: a caller that
    //   grows its buffer step by step gets the chain read once.
    // - The sectors it read (the MBR and the EBRs), each handed once to a
    //   ReadFile of exactly that sector: the stamp in an EBR is then read from
    //   the disk once per scan, by the layout request, not twice. A layout
    //   request that reads the disk afresh replaces them (one that takes the
    //   retry layout keeps them: they are what that layout was read from).
    //   They start empty at each open (the open's own layout read, of a
    //   partition's handle, keeps none), so they never outlive the scan that
    //   read them: the library opens a disk afresh for each inventory build, and
    //   a caller that keeps a handle open asks for the layout again to scan again,
    //   which reads the disk again. A sector is served once, so polling it reads
    //   the disk. Another node's write is thus never hidden from a later layout
    //   request or a later open; it can only fall between a layout request and
    //   the reads behind it, where the answer is the sector as the layout itself
    //   was read.
    mutable std::mutex layout_lock; // guards the four below
    mutable std::optional<layout::Layout> retry_layout;
    mutable LayoutSectors layout_sectors;
    // Counts the drops, so that a layout read that a write overtook keeps
    // nothing of what it read.
    mutable uint64_t layout_drops = 0;
    void DropKeptLayout() const;

    // The bounce buffer of a direct handle's transfers.
    mutable std::mutex bounce_lock; // guards bounce
    mutable BounceBuffer bounce;
};

// The drive layout of the handle's disk as parsed from it, numbered afresh; a
// refusal carries its reason. Every sector read goes to *kept when given.
layout::Outcome ParseDiskLayout(const DiskHandle &handle, layout::Layout *layout,
                                LayoutSectors *kept = nullptr);
// The same as this node reports it: with the node's partition-number overrides.
layout::Outcome ReadNodeLayout(const DiskHandle &handle, layout::Layout *layout,
                               LayoutSectors *kept = nullptr);

// Limits `handle`, open on its whole disk, to the partition numbered `number`
// (>= 1) in ReadNodeLayout. ERROR_FILE_NOT_FOUND when no partition has it.
DWORD LimitToPartition(DiskHandle *handle, uint32_t number);

// Opens the backing file of handle->disk afresh by its path (GENERIC_WRITE in
// `access`: for writing too), a block device with O_DIRECT, and sets the
// handle's size and window to the whole disk. The errno of a failing open is
// mapped (ERROR_FILE_NOT_FOUND: the path is gone); ProbeBacking and
// CheckBacking give the other refusals. *why names the path and the reason.
DWORD OpenBacking(DiskHandle *handle, DWORD access, std::string *why);

// The live disk handle `handle`, or null when it is not one (never opened, or
// closed). The object stays alive while the caller holds it, even if another
// thread closes the handle meanwhile.
std::shared_ptr<DiskHandle> FindDiskHandle(HANDLE handle);

enum class Direction { Read, Write };

// Moves `bytes` (whole sectors) at byte `offset` (on a sector boundary) of the
// handle's backing file, going on after interrupted and partial transfers and
// stopping early only at the end of the file. A direct handle moves them
// through its bounce buffer unless `buffer` is aligned already. *moved is what
// was moved. ERROR_SUCCESS, ERROR_WRITE_PROTECT for a write to a read-only
// device (nothing written), or the errno of the failing call mapped (and any
// fault armed for fault::Fn::DiskRead, on a read). A write is not durable
// before SyncBacking.
DWORD TransferAt(const DiskHandle &handle, Direction direction, void *buffer, size_t bytes,
                 uint64_t offset, size_t *moved);

// Makes what was written through the handle durable: fdatasync, which on a
// block device also flushes the device's volatile write cache. ERROR_SUCCESS or
// the errno mapped (and any fault armed for fault::Fn::DiskSync).
DWORD SyncBacking(const DiskHandle &handle);

} // namespace tobjplat
