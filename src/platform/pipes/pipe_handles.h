// Pipe ends among the handles of the file calls: what CreateFileA, ReadFile,
// WriteFile and CloseHandle do when given a pipe path or a pipe end.
#pragma once

#include "tobjplat/win32/base.h"
#include "tobjplat/win32/files.h"

namespace tobjplat::pipes {

// CreateFileA on a pipe path: a client end, or INVALID_HANDLE_VALUE with the
// last error set.
HANDLE OpenClientEnd(LPCSTR path, DWORD access);
// True when `handle` is an open pipe end.
bool IsPipeEnd(HANDLE handle);
// CloseHandle of a pipe end; false (and nothing done) when it is none.
bool ClosePipeEnd(HANDLE handle);
// ReadFile (write false) or WriteFile on pipe end `handle`, moving at most
// `limit` of the `count` bytes asked.
BOOL TransferPipe(HANDLE handle, bool write, void *buffer, DWORD count, DWORD limit,
                  LPDWORD moved, LPOVERLAPPED overlapped);

} // namespace tobjplat::pipes
