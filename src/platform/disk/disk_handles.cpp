// Raw disk handles: CreateFileA on a DOS device name, CloseHandle, SetFilePointer,
// ReadFile, WriteFile and FlushFileBuffers with NT's raw-disk rules (whole
// sectors, short counts at the end of the disk or partition, a write on the disk
// when it returns). Pipe paths and pipe ends go to the pipes.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "disk/disk_handle.h"
#include "disk/disk_names.h"
#include "disk/disk_refusals.h"
#include "base/errors.h"
#include "base/fault_gate.h"
#include "base/handle_table.h"
#include "node/machine_db.h"
#include "pipes/pipe_handles.h"
#include "agentwire/pipe_wire.h"
#include "tobjplat/win32/files.h"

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

// A read of the one sector at disk byte `offset` served from what the last
// layout request read, when it kept that sector (and did not hand it out yet).
bool TakeKeptSector(const DiskHandle &handle, uint64_t offset, void *buffer) {
    const uint32_t sector_size = handle.disk.sector_size;
    std::lock_guard<std::mutex> hold(handle.layout_lock);
    return !handle.layout_sectors.empty() &&
           handle.layout_sectors.Take(offset / sector_size, sector_size,
                                      static_cast<uint8_t *>(buffer));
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

    std::lock_guard<std::mutex> hold(handle->lock);
    const uint32_t sector_size = handle->disk.sector_size;
    if (handle->position % sector_size != 0 || count % sector_size != 0)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // A device moves whole sectors only: a transfer cut short on purpose stops
    // at the last whole sector within its limit.
    if (handle->direct)
        limit -= limit % sector_size;
    const uint64_t left =
        handle->position < handle->length ? handle->length - handle->position : 0;
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>({count, left, limit}));
    const uint64_t offset = handle->first + handle->position;
    size_t done = 0;
    DWORD error = ERROR_SUCCESS;
    if (direction == Direction::Read && bytes == sector_size &&
        TakeKeptSector(*handle, offset, buffer))
        done = bytes;
    else
        error = TransferAt(*handle, direction, buffer, bytes, offset, &done);
    // Written means on the disk: a caller told of a write may tell other nodes.
    if (error == ERROR_SUCCESS && direction == Direction::Write && done > 0)
        error = SyncBacking(*handle);
    // Dropped once the write is over, whatever reached the disk: a layout read
    // while it went on keeps nothing either.
    if (direction == Direction::Write)
        handle->DropKeptLayout();
    if (error == ERROR_WRITE_PROTECT)
        NoteDiskRefusal(*handle, error, ReadOnlyRefusal(*handle));
    if (error != ERROR_SUCCESS)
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

std::shared_ptr<DiskHandle> FindDiskHandle(HANDLE handle) {
    return Handles().Find(handle);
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
    std::string why;
    const DWORD opened = tobjplat::OpenBacking(handle.get(), dwDesiredAccess, &why);
    tobjplat::NoteDiskRefusal(*handle, opened, why);
    if (opened != ERROR_SUCCESS)
        return Fail(opened, INVALID_HANDLE_VALUE);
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

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    if (!tobjplat::fault::Enter(Fn::FlushFileBuffers))
        return FALSE;
    const std::shared_ptr<DiskHandle> handle = tobjplat::FindDiskHandle(hFile);
    if (!handle)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    if ((handle->access & GENERIC_WRITE) == 0)
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (const DWORD error = tobjplat::SyncBacking(*handle); error != ERROR_SUCCESS)
        return Fail(error, FALSE);
    return TRUE;
}
