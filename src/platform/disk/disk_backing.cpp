// The backing file or block device of a disk: what the kernel says of it, its
// opening, positioned transfers (unbuffered on a block device, through an
// aligned bounce buffer) and the flush that makes writes durable.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "disk/disk_handle.h"
#include "base/errors.h"
#include "base/fault_gate.h"
#include "tobjplat/win32/files.h"

namespace tobjplat {
namespace {

// Buffers of direct transfers are aligned to a page at least: enough for the
// DMA of every block driver, and for the logical sector size up to a page.
constexpr size_t kDirectAlignment = 4096;
// Larger transfers go through the bounce buffer in pieces of this size, so that
// a handle never keeps more than this beside the caller's buffer.
constexpr size_t kMaxBounceBytes = size_t{1} << 20;

std::string ErrnoText(int err) { return std::strerror(err); }

DWORD ErrnoFailure(int err, const std::string &what, std::string *why) {
    *why = what + ": " + ErrnoText(err);
    return Win32ErrorFromErrno(err);
}

// pread/pwrite of all `bytes` at `offset`, going on after interruptions and
// partial transfers; stops early only at the end of the file.
DWORD MoveAll(int fd, Direction direction, uint8_t *p, size_t bytes, uint64_t offset,
              size_t *moved) {
    *moved = 0;
    while (*moved < bytes) {
        const off_t at = static_cast<off_t>(offset + *moved);
        const ssize_t n = direction == Direction::Read ? pread(fd, p + *moved, bytes - *moved, at)
                                                       : pwrite(fd, p + *moved, bytes - *moved, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Win32ErrorFromErrno(errno);
        if (n == 0)
            break;
        *moved += static_cast<size_t>(n);
    }
    return ERROR_SUCCESS;
}

size_t AlignmentOf(const DiskHandle &handle) {
    return std::max<size_t>(kDirectAlignment, handle.disk.sector_size);
}

// MoveAll through the handle's bounce buffer, piece by piece.
DWORD BounceAll(const DiskHandle &handle, Direction direction, uint8_t *p, size_t bytes,
                uint64_t offset, size_t alignment, size_t *moved) {
    *moved = 0;
    std::lock_guard<std::mutex> hold(handle.bounce_lock);
    uint8_t *bounce = handle.bounce.Reserve(std::min(bytes, kMaxBounceBytes), alignment);
    if (bounce == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    while (*moved < bytes) {
        const size_t piece = std::min(bytes - *moved, kMaxBounceBytes);
        if (direction == Direction::Write)
            std::memcpy(bounce, p + *moved, piece);
        size_t done = 0;
        const DWORD error = MoveAll(handle.fd, direction, bounce, piece, offset + *moved, &done);
        if (direction == Direction::Read)
            std::memcpy(p + *moved, bounce, done);
        *moved += done;
        if (error != ERROR_SUCCESS || done < piece)
            return error;
    }
    return ERROR_SUCCESS;
}

} // namespace

DWORD ProbeBacking(int fd, const std::string &path, BackingFacts *facts, std::string *why) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return ErrnoFailure(errno, "cannot look at " + path, why);
    *facts = BackingFacts{};
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return ErrnoFailure(errno, "cannot look at " + path, why);
    if (S_ISREG(st.st_mode)) {
        facts->bytes = static_cast<uint64_t>(st.st_size);
        facts->device = st.st_dev;
        facts->inode = st.st_ino;
        if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            return ErrnoFailure(errno, "cannot use " + path, why);
        return ERROR_SUCCESS;
    }
    if (!S_ISBLK(st.st_mode)) {
        *why = path + " is neither a regular file nor a block device";
        return ERROR_ACCESS_DENIED;
    }
    facts->block = true;
    facts->device = st.st_rdev;
    // Never a silent fall-back to the page cache: other hosts write this disk.
    if (fcntl(fd, F_SETFL, (flags & ~O_NONBLOCK) | O_DIRECT) != 0) {
        if (errno != EINVAL)
            return ErrnoFailure(errno, "cannot use " + path, why);
        *why = path + " refuses unbuffered I/O (O_DIRECT), which a shared disk needs";
        return ERROR_NOT_SUPPORTED;
    }
    int sector = 0;
    int read_only = 0;
    if (ioctl(fd, BLKGETSIZE64, &facts->bytes) != 0 || ioctl(fd, BLKSSZGET, &sector) != 0 ||
        ioctl(fd, BLKROGET, &read_only) != 0)
        return ErrnoFailure(errno, "cannot read the size of " + path, why);
    facts->sector_size = static_cast<uint32_t>(sector);
    facts->read_only = read_only != 0;
    return ERROR_SUCCESS;
}

DWORD CheckBacking(const BackingFacts &facts, uint32_t sector_size, const std::string &path,
                   std::string *why) {
    if (!facts.block)
        return ERROR_SUCCESS;
    if (facts.sector_size != sector_size) {
        *why = path + " has " + std::to_string(facts.sector_size) + "-byte sectors, not " +
               std::to_string(sector_size);
        return ERROR_INVALID_PARAMETER;
    }
    if (facts.bytes == 0) {
        *why = path + " has no medium (0 bytes; a loop device without its file?)";
        return ERROR_NOT_READY;
    }
    if (facts.bytes % sector_size != 0) {
        *why = path + " holds " + std::to_string(facts.bytes) + " bytes, not a whole number of " +
               std::to_string(sector_size) + "-byte sectors";
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

uint8_t *BounceBuffer::Reserve(size_t bytes, size_t alignment) {
    if (block_ && size_ >= bytes && alignment_ >= alignment)
        return block_.get();
    block_.reset();
    size_ = 0;
    // aligned_alloc wants a size that is a multiple of the alignment.
    const size_t size = (bytes + alignment - 1) / alignment * alignment;
    block_.reset(static_cast<uint8_t *>(std::aligned_alloc(alignment, size)));
    if (!block_)
        return nullptr;
    size_ = size;
    alignment_ = alignment;
    return block_.get();
}

DiskHandle::~DiskHandle() {
    if (fd >= 0)
        close(fd);
}

DWORD OpenBacking(DiskHandle *handle, DWORD access, std::string *why) {
    const std::string &path = handle->disk.path;
    const int mode = (access & GENERIC_WRITE) ? O_RDWR : O_RDONLY;
    // Opened without blocking: the backing path may have become a FIFO, whose
    // open would wait for a writer. ProbeBacking then refuses all but a regular
    // file or a block device, and transfers go on blocking as they should.
    handle->fd = open(path.c_str(), mode | O_CLOEXEC | O_NONBLOCK);
    if (handle->fd < 0) {
        const int err = errno;
        *why = err == ENOENT ? path + " no longer exists"
                             : "cannot open " + path + ": " + ErrnoText(err);
        return Win32ErrorFromErrno(err);
    }
    BackingFacts facts;
    if (const DWORD error = ProbeBacking(handle->fd, path, &facts, why); error != ERROR_SUCCESS)
        return error;
    if (const DWORD error = CheckBacking(facts, handle->disk.sector_size, path, why);
        error != ERROR_SUCCESS)
        return error;
    handle->direct = facts.block;
    handle->read_only = facts.read_only;
    handle->size = facts.bytes - facts.bytes % handle->disk.sector_size;
    handle->length = handle->size;
    handle->access = access;
    return ERROR_SUCCESS;
}

DWORD TransferAt(const DiskHandle &handle, Direction direction, void *buffer, size_t bytes,
                 uint64_t offset, size_t *moved) {
    *moved = 0;
    if (direction == Direction::Write && handle.read_only)
        return ERROR_WRITE_PROTECT;
    if (direction == Direction::Read && !fault::Enter(fault::Fn::DiskRead))
        return GetLastError();
    auto *p = static_cast<uint8_t *>(buffer);
    const size_t alignment = AlignmentOf(handle);
    DWORD error = ERROR_SUCCESS;
    if (!handle.direct || reinterpret_cast<uintptr_t>(p) % alignment == 0)
        error = MoveAll(handle.fd, direction, p, bytes, offset, moved);
    else
        error = BounceAll(handle, direction, p, bytes, offset, alignment, moved);
    // A device made read-only after the open refuses writes with EPERM.
    if (handle.direct && direction == Direction::Write && error == ERROR_ACCESS_DENIED)
        return ERROR_WRITE_PROTECT;
    return error;
}

DWORD SyncBacking(const DiskHandle &handle) {
    if (!fault::Enter(fault::Fn::DiskSync))
        return GetLastError();
    while (fdatasync(handle.fd) != 0)
        if (errno != EINTR)
            return Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

} // namespace tobjplat
