// The calling thread's last error, as Windows keeps it per thread.
#include "tobjplat/win32/base.h"

namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
} // namespace

DWORD WINAPI GetLastError(void) { return t_last_error; }

void WINAPI SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }
