// The object behind a raw disk handle, and positioned transfers on its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/layout_codec.h"
#include "tobjplat/base.h"
#include "tobjplat/machine.h"

namespace tobjplat {

struct DiskHandle {
    DiskHandle() = default;
    ~DiskHandle();
    DiskHandle(const DiskHandle &) = delete;
    DiskHandle &operator=(const DiskHandle &) = delete;

    int fd = -1;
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
    // The layout answered "too small" by the last layout request, kept for the
    // next one: a caller that grows its buffer step by step gets the chain read
    // once. The next request takes it; any write through the handle drops it.
    mutable std::mutex layout_lock; // guards retry_layout
    mutable std::optional<layout::Layout> retry_layout;
    void DropRetryLayout() const;
};

// The drive layout of the handle's disk as parsed from it, numbered afresh; a
// refusal carries its reason.
layout::Outcome ParseDiskLayout(const DiskHandle &handle, layout::Layout *layout);
// The same as this node reports it: with the node's partition-number overrides.
layout::Outcome ReadNodeLayout(const DiskHandle &handle, layout::Layout *layout);

// Limits `handle`, open on its whole disk, to the partition numbered `number`
// (>= 1) in ReadNodeLayout. ERROR_FILE_NOT_FOUND when no partition has it.
DWORD LimitToPartition(DiskHandle *handle, uint32_t number);

// Opens the backing file of handle->disk (GENERIC_WRITE in `access`: for
// writing too) and sets the handle's size and window to the whole disk. The
// errno of a failing open is mapped; ERROR_ACCESS_DENIED for something that
// holds no disk (a folder, a character device).
DWORD OpenBacking(DiskHandle *handle, DWORD access);

// The live disk handle `handle`, or null when it is not one (never opened, or
// closed). The object stays alive while the caller holds it, even if another
// thread closes the handle meanwhile.
std::shared_ptr<DiskHandle> FindDiskHandle(HANDLE handle);

enum class Direction { Read, Write };

// Moves `bytes` at byte `offset` of `fd`, going on after interrupted and partial
// transfers and stopping early only at the end of the file. *moved is what was
// moved. ERROR_SUCCESS, or the errno of the failing call mapped.
DWORD TransferAt(int fd, Direction direction, void *buffer, size_t bytes, uint64_t offset,
                 size_t *moved);

} // namespace tobjplat
