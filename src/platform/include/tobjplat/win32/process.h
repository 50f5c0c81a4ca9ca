/*
 * Process facilities of the platform layer: the running program's path, the
 * local clock, the milliseconds since the system started, the thread id and
 * sleeping.
 *
 * Thread safety: all calls may be made from any thread.
 */
#ifndef TOBJPLAT_PROCESS_H
#define TOBJPLAT_PROCESS_H

#include "tobjplat/win32/base.h"

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

/*
 * Path of the running program (hModule must be null; any other module:
 * ERROR_INVALID_HANDLE, result 0). When the node (TOBJ_MACHINE) knows the program,
 * that is when <machine root>/bin/<program>.exe is a symbolic link to the running
 * executable, the result is that link's path, so that each node keeps the logs of
 * its programs in its own folder; otherwise the real path of the executable.
 * Result: the length copied, without the terminator. A path that does not fit is
 * cut to nSize - 1 characters and terminated, the result is nSize and the last
 * error ERROR_INSUFFICIENT_BUFFER, as on Windows XP and later.
 */
TOBJPLAT_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

/* Local calendar date and time of day (the process's time zone). */
TOBJPLAT_API void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);

/* Milliseconds since the system started (the monotonic clock, which no change
 * of the date moves), modulo 2^32: it wraps after 49.7 days, so callers take the
 * difference of two readings as a DWORD. It cannot fail. */
TOBJPLAT_API DWORD WINAPI GetTickCount(void);

/* The calling thread's id (the kernel's thread id): unique among the live threads. */
TOBJPLAT_API DWORD WINAPI GetCurrentThreadId(void);

/* Suspends the calling thread for at least dwMilliseconds (0: gives up the rest
 * of its time slice; INFINITE: for ever). Signals do not cut the sleep short.
 * It cannot fail, and it has no fault entry. */
#define INFINITE 0xFFFFFFFFu
TOBJPLAT_API void WINAPI Sleep(DWORD dwMilliseconds);

#endif
