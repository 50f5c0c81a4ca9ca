// errno and SQLite result codes -> Win32 error codes, each by one table.
#include "base/errors.h"

#include <sqlite3.h>

#include <cerrno>

namespace tobjplat {
namespace {

struct ErrnoCode {
    int err;
    DWORD code;
};

// What NT reports for the same condition on a file or raw disk.
constexpr ErrnoCode kErrnoCodes[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ELOOP, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EOVERFLOW, ERROR_INVALID_PARAMETER},
    {ENXIO, ERROR_NOT_READY},
    {ENODEV, ERROR_NOT_READY},
    {ENOMEDIUM, ERROR_NOT_READY},
    {EIO, ERROR_IO_DEVICE},
    {ESPIPE, ERROR_SEEK},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EBUSY, ERROR_BUSY},
    {EDEADLK, ERROR_LOCK_VIOLATION},
    {ENOLCK, ERROR_LOCK_VIOLATION},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOTTY, ERROR_INVALID_FUNCTION},
    {ENOSYS, ERROR_INVALID_FUNCTION},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
};

struct SqliteCode {
    int rc;
    DWORD code;
};

// By primary result code (the low byte of an extended one).
constexpr SqliteCode kSqliteCodes[] = {
    {SQLITE_OK, ERROR_SUCCESS},
    {SQLITE_ROW, ERROR_SUCCESS},
    {SQLITE_DONE, ERROR_SUCCESS},
    {SQLITE_BUSY, ERROR_BUSY},
    {SQLITE_LOCKED, ERROR_LOCK_VIOLATION},
    {SQLITE_NOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {SQLITE_READONLY, ERROR_ACCESS_DENIED},
    {SQLITE_PERM, ERROR_ACCESS_DENIED},
    {SQLITE_AUTH, ERROR_ACCESS_DENIED},
    {SQLITE_IOERR, ERROR_IO_DEVICE},
    {SQLITE_CORRUPT, ERROR_INVALID_DATA},
    {SQLITE_NOTADB, ERROR_INVALID_DATA},
    {SQLITE_FULL, ERROR_DISK_FULL},
    {SQLITE_CANTOPEN, ERROR_PATH_NOT_FOUND},
    {SQLITE_TOOBIG, ERROR_INVALID_PARAMETER},
    {SQLITE_RANGE, ERROR_INVALID_PARAMETER},
    {SQLITE_MISUSE, ERROR_INVALID_PARAMETER},
};

} // namespace

DWORD Win32ErrorFromErrno(int err) {
    for (const ErrnoCode &entry : kErrnoCodes)
        if (entry.err == err)
            return entry.code;
    return ERROR_GEN_FAILURE;
}

DWORD Win32ErrorFromSqlite(int rc) {
    const int primary = rc & 0xFF;
    for (const SqliteCode &entry : kSqliteCodes)
        if (entry.rc == primary)
            return entry.code;
    return ERROR_GEN_FAILURE;
}

} // namespace tobjplat
