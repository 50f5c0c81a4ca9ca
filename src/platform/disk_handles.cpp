// Raw disk handles: CreateFileA on a DOS device name, CloseHandle, SetFilePointer,
// ReadFile and WriteFile with NT's raw-disk rules (whole sectors, short counts at
// the end of the disk or partition). Pipe paths and pipe ends go to the pipes.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "internal/disk_handle.h"
#include "internal/disk_names.h"
#include "internal/errors.h"
#include "internal/fault_gate.h"
#include "internal/handle_table.h"
#include "internal/machine_db.h"
#include "internal/pipe_handles.h"
#include "internal/pipe_wire.h"
#include "tobjplat/files.h"

namespace tobjplat {
namespace {

using fault::Fn;

constexpr char kDevicePrefix[] = "\\\\.\\";

// Never destroyed, so that a handle closed during the process's exit still
// finds the table.
HandleTable<DiskHandle> &Handles() {
    static auto *table = new HandleTable<DiskHandle>;
    return *table;
}

// Size of the open backing file or block device, in bytes.
DWORD BackingSize(int fd, uint64_t *size) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return Win32ErrorFromErrno(errno);
    if (S_ISREG(st.st_mode)) {
        *size = static_cast<uint64_t>(st.st_size);
        return ERROR_SUCCESS;
    }
    if (S_ISBLK(st.st_mode))
        return ioctl(fd, BLKGETSIZE64, size) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    // Not something that holds a disk (a folder, a character device...).
    return ERROR_ACCESS_DENIED;
}

// Resolves "\\.\NAME" through the node's DOS device table and disk table;
// *partition is the partition its target names (0: the whole disk).
DWORD FindBackingDisk(LPCSTR file_name, DiskConfig *disk, std::string *root,
                      uint32_t *partition) {
    db::Connection c;
    if (const DWORD error = db::OpenNode(&c); error != ERROR_SUCCESS)
        return error;
    const size_t prefix = std::strlen(kDevicePrefix);
    if (file_name == nullptr || std::strncmp(file_name, kDevicePrefix, prefix) != 0 ||
        file_name[prefix] == '\0')
        return ERROR_FILE_NOT_FOUND;
    std::vector<std::string> targets;
    if (const DWORD error = db::ListTargets(c, file_name + prefix, &targets);
        error != ERROR_SUCCESS)
        return error;
    int number = -1;
    if (!ParseDiskTarget(targets.front(), &number, partition))
        return ERROR_FILE_NOT_FOUND;
    *root = c.root();
    return db::FindDisk(c, number, disk);
}

BOOL Transfer(Fn fn, Direction direction, HANDLE file, void *buffer, DWORD count, LPDWORD moved,
              LPOVERLAPPED overlapped) {
    if (moved)
        *moved = 0;
    DWORD limit = count;
    if (!fault::Enter(fn, &limit))
        return FALSE;
    const std::shared_ptr<DiskHandle> handle = FindDiskHandle(file);
    if (!handle)
        return pipes::TransferPipe(file, direction == Direction::Write, buffer, count, limit, moved,
                                   overlapped);
    if (overlapped)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const DWORD needed = direction == Direction::Read ? GENERIC_READ : GENERIC_WRITE;
    if ((handle->access & needed) == 0)
        return Fail(ERROR_ACCESS_DENIED, FALSE);

    if (direction == Direction::Write)
        handle->DropRetryLayout();
    std::lock_guard<std::mutex> hold(handle->lock);
    const uint32_t sector_size = handle->disk.sector_size;
    if (handle->position % sector_size != 0 || count % sector_size != 0)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const uint64_t left =
        handle->position < handle->length ? handle->length - handle->position : 0;
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>({count, left, limit}));
    size_t done = 0;
    if (const DWORD error = TransferAt(handle->fd, direction, buffer, bytes,
                                       handle->first + handle->position, &done);
        error != ERROR_SUCCESS)
        return Fail(error, FALSE);
    // A read cut short on purpose leaves no stale bytes behind what it read.
    if (direction == Direction::Read && limit < count)
        std::memset(static_cast<uint8_t *>(buffer) + done, 0, count - done);
    handle->position += done;
    if (moved)
        *moved = static_cast<DWORD>(done);
    return TRUE;
}

} // namespace

DiskHandle::~DiskHandle() {
    if (fd >= 0)
        close(fd);
}

DWORD OpenBacking(DiskHandle *handle, DWORD access) {
    const int mode = (access & GENERIC_WRITE) ? O_RDWR : O_RDONLY;
    // Opened without blocking: the backing path may have become a FIFO, whose
    // open would wait for a writer. BackingSize then refuses all but a regular
    // file or a block device, and transfers go on blocking as they should.
    handle->fd = open(handle->disk.path.c_str(), mode | O_CLOEXEC | O_NONBLOCK);
    if (handle->fd < 0)
        return Win32ErrorFromErrno(errno);
    uint64_t size = 0;
    if (const DWORD error = BackingSize(handle->fd, &size); error != ERROR_SUCCESS)
        return error;
    const int flags = fcntl(handle->fd, F_GETFL);
    if (flags < 0 || fcntl(handle->fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Win32ErrorFromErrno(errno);
    handle->size = size - size % handle->disk.sector_size;
    handle->length = handle->size;
    handle->access = access;
    return ERROR_SUCCESS;
}

std::shared_ptr<DiskHandle> FindDiskHandle(HANDLE handle) {
    return Handles().Find(handle);
}

DWORD TransferAt(int fd, Direction direction, void *buffer, size_t bytes, uint64_t offset,
                 size_t *moved) {
    auto *p = static_cast<uint8_t *>(buffer);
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

} // namespace tobjplat

using tobjplat::DiskHandle;
using tobjplat::Fail;
using tobjplat::fault::Fn;

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    (void)dwShareMode;
    (void)lpSecurityAttributes;
    (void)dwFlagsAndAttributes;
    (void)hTemplateFile;
    if (!tobjplat::fault::Enter(Fn::CreateFileA))
        return INVALID_HANDLE_VALUE;
    if (dwCreationDisposition != OPEN_EXISTING)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    if (tobjplat::pipes::LooksLikePipePath(lpFileName))
        return tobjplat::pipes::OpenClientEnd(lpFileName, dwDesiredAccess);

    auto handle = std::make_shared<DiskHandle>();
    uint32_t partition = 0;
    if (const DWORD error =
            tobjplat::FindBackingDisk(lpFileName, &handle->disk, &handle->root, &partition);
        error != ERROR_SUCCESS)
        return Fail(error, INVALID_HANDLE_VALUE);
    if (const DWORD error = tobjplat::OpenBacking(handle.get(), dwDesiredAccess);
        error != ERROR_SUCCESS)
        return Fail(error, INVALID_HANDLE_VALUE);
    if (partition != 0)
        if (const DWORD error = tobjplat::LimitToPartition(handle.get(), partition);
            error != ERROR_SUCCESS)
            return Fail(error, INVALID_HANDLE_VALUE);

    return tobjplat::Handles().Add(std::move(handle));
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    if (!tobjplat::fault::Enter(Fn::CloseHandle))
        return FALSE;
    const std::shared_ptr<DiskHandle> closing = tobjplat::Handles().Take(hObject);
    if (!closing)
        return tobjplat::pipes::ClosePipeEnd(hObject) ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
    // The file is closed here, outside the table's lock, unless another thread
    // is still inside a call on the handle; then it is closed when that ends.
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    if (!tobjplat::fault::Enter(Fn::SetFilePointer))
        return INVALID_SET_FILE_POINTER;
    const std::shared_ptr<DiskHandle> handle = tobjplat::FindDiskHandle(hFile);
    if (!handle)
        return Fail(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
    const int64_t distance =
        lpDistanceToMoveHigh
            ? static_cast<int64_t>(
                  static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32 |
                  static_cast<uint32_t>(lDistanceToMove))
            : int64_t{lDistanceToMove};

    std::lock_guard<std::mutex> hold(handle->lock);
    int64_t base = 0;
    switch (dwMoveMethod) {
    case FILE_BEGIN:
        break;
    case FILE_CURRENT:
        base = static_cast<int64_t>(handle->position);
        break;
    case FILE_END:
        base = static_cast<int64_t>(handle->length);
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, distance, &target))
        return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    if (target < 0)
        return Fail(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
    handle->position = static_cast<uint64_t>(target);
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(target));
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    return tobjplat::Transfer(Fn::ReadFile, tobjplat::Direction::Read, hFile, lpBuffer,
                              nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    // The buffer is only read from on this path.
    return tobjplat::Transfer(Fn::WriteFile, tobjplat::Direction::Write, hFile,
                              const_cast<LPVOID>(lpBuffer), nNumberOfBytesToWrite,
                              lpNumberOfBytesWritten, lpOverlapped);
}
