// The two places where an outside failure becomes a Win32 error code: errno of
// the POSIX calls, and the result codes of SQLite (the node's database).
#pragma once

#include "tobjplat/win32/base.h"

namespace tobjplat {

// Win32 code for an errno value; 0 gives ERROR_SUCCESS and a value without a
// closer match ERROR_GEN_FAILURE.
DWORD Win32ErrorFromErrno(int err);

// Win32 code for an SQLite result code (primary or extended); SQLITE_OK,
// SQLITE_ROW and SQLITE_DONE give ERROR_SUCCESS.
DWORD Win32ErrorFromSqlite(int rc);

// Sets the calling thread's last error and gives `result`, the failure value of
// the Win32 call that fails.
template <typename Result> Result Fail(DWORD error, Result result) {
    SetLastError(error);
    return result;
}

} // namespace tobjplat
