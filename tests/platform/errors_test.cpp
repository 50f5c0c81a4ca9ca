// errno and SQLite codes become the Win32 codes that the layer's contracts name.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>

#include "internal/errors.h"

namespace {

using tobjplat::Win32ErrorFromErrno;
using tobjplat::Win32ErrorFromSqlite;

TEST(ErrnoMapping, GivesTheCodeNtReportsForTheSameCondition) {
    const struct {
        int err;
        DWORD code;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EROFS, ERROR_ACCESS_DENIED},
        {EISDIR, ERROR_ACCESS_DENIED},
        {EBADF, ERROR_INVALID_HANDLE},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {EIO, ERROR_IO_DEVICE},
        {ENXIO, ERROR_NOT_READY},
        {ENOSPC, ERROR_DISK_FULL},
        {EDQUOT, ERROR_DISK_FULL},
        {EEXIST, ERROR_ALREADY_EXISTS},
        {EBUSY, ERROR_BUSY},
        {ETXTBSY, ERROR_SHARING_VIOLATION},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {ENOTTY, ERROR_INVALID_FUNCTION},
        {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Win32ErrorFromErrno(c.err), c.code) << "errno " << c.err;
}

TEST(ErrnoMapping, UnknownErrnoIsAGeneralFailure) {
    EXPECT_EQ(Win32ErrorFromErrno(ECHILD), ERROR_GEN_FAILURE);
    EXPECT_EQ(Win32ErrorFromErrno(-1), ERROR_GEN_FAILURE);
    EXPECT_EQ(Win32ErrorFromErrno(100000), ERROR_GEN_FAILURE);
}

TEST(ErrnoMapping, NoFailingErrnoBecomesSuccess) {
    for (int err = 1; err < 4096; ++err)
        EXPECT_NE(Win32ErrorFromErrno(err), ERROR_SUCCESS) << "errno " << err;
}

TEST(SqliteMapping, ExtendedCodesMapByTheirPrimaryCode) {
    const struct {
        int rc;
        DWORD code;
    } cases[] = {
        {SQLITE_OK, ERROR_SUCCESS},
        {SQLITE_DONE, ERROR_SUCCESS},
        {SQLITE_ROW, ERROR_SUCCESS},
        {SQLITE_BUSY, ERROR_BUSY},
        {SQLITE_BUSY_SNAPSHOT, ERROR_BUSY},
        {SQLITE_CANTOPEN, ERROR_PATH_NOT_FOUND},
        {SQLITE_CANTOPEN_ISDIR, ERROR_PATH_NOT_FOUND},
        {SQLITE_IOERR_READ, ERROR_IO_DEVICE},
        {SQLITE_FULL, ERROR_DISK_FULL},
        {SQLITE_READONLY_DBMOVED, ERROR_ACCESS_DENIED},
        {SQLITE_NOTADB, ERROR_INVALID_DATA},
        {SQLITE_NOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {SQLITE_INTERNAL, ERROR_GEN_FAILURE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Win32ErrorFromSqlite(c.rc), c.code) << "rc " << c.rc;
}

} // namespace
