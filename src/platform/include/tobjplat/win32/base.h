/*
 * Base of the Linux platform layer: the Win32 scalar types, the error codes the
 * layer reports, the per-thread last error and the process heap.
 *
 * The platform layer stands in for the part of the Win32 API that tobjlib calls.
 * Every call keeps the Win32 name, signature, constants and error codes, so the
 * library compiles unchanged against this layer or against the real system.
 *
 * Thread safety: every call may be made from any thread. The last error is kept
 * per thread, as on Windows.
 *
 * Faults: a test-only fault switch (testing/fault.h) sits at the entry of every
 * call of this layer. A call that the switch fails does nothing else: it sets the
 * chosen error as the last error and returns the call's failure value.
 */
#ifndef TOBJPLAT_BASE_H
#define TOBJPLAT_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TOBJPLAT_EXTERN_C extern "C"
#else
#define TOBJPLAT_EXTERN_C
#endif

#define TOBJPLAT_VISIBLE __attribute__((visibility("default")))
#define TOBJPLAT_API TOBJPLAT_EXTERN_C TOBJPLAT_VISIBLE

/* Calling conventions exist only on 32-bit Windows, where WINAPI is the standard
 * one, as the system declares its calls; elsewhere they are empty. (A compiler
 * for Windows predefines __cdecl and __stdcall; the layer's headers keep them.) */
#if defined(_WIN32) && defined(__i386__)
#define WINAPI __stdcall
#else
#define WINAPI
#endif
#ifndef __cdecl
#define __cdecl
#endif

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char BOOLEAN;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef size_t SIZE_T;
typedef char CHAR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef DWORD *LPDWORD;
typedef BYTE *LPBYTE;
typedef LONG *PLONG;
typedef void *HANDLE;
typedef HANDLE HMODULE;

/* Security attributes are accepted where Win32 takes them and never looked into. */
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | (((WORD)((BYTE)(high))) << 8)))
#define LOBYTE(w) ((BYTE)((w) & 0xff))
#define HIBYTE(w) ((BYTE)(((w) >> 8) & 0xff))

/* 64-bit integer of the Win32 structures. Aligned to 8 as the Windows compilers
 * align it, so that structures holding it have the system's layout also where
 * the C ABI would align 64-bit integers to 4 (32-bit x86 Linux). */
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} __attribute__((aligned(8))) LARGE_INTEGER;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

/* Error codes, with their Win32 values. Like the system's constants they are
 * signed 32-bit, so comparisons and formats behave alike on both. */
#define ERROR_SUCCESS 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_WRITE_PROTECT 19
#define ERROR_NOT_READY 21
#define ERROR_CRC 23
#define ERROR_SEEK 25
#define ERROR_SECTOR_NOT_FOUND 27
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_HANDLE_EOF 38
#define ERROR_NOT_SUPPORTED 50
#define ERROR_BAD_NETPATH 53
#define ERROR_UNEXP_NET_ERR 59
#define ERROR_BAD_DEV_TYPE 66
#define ERROR_BAD_NET_NAME 67
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_DISK_FULL 112
#define ERROR_SEM_TIMEOUT 121
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_BAD_PATHNAME 161
#define ERROR_BUSY 170
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_PIPE_BUSY 231
#define ERROR_NO_DATA 232
#define ERROR_PIPE_NOT_CONNECTED 233
#define ERROR_MORE_DATA 234
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_PIPE_CONNECTED 535
#define ERROR_PIPE_LISTENING 536
#define ERROR_IO_DEVICE 1117
#define ERROR_PRIVILEGE_NOT_HELD 1314
#define ERROR_DISK_CORRUPT 1393
#define ERROR_NOT_CONNECTED 2250

/* Last error of the calling thread. Every call of this layer that fails sets it;
 * a call that succeeds leaves it as it was unless its contract says otherwise. */
TOBJPLAT_API DWORD WINAPI GetLastError(void);
TOBJPLAT_API void WINAPI SetLastError(DWORD dwErrCode);

/* The process heap. HeapAlloc gives null on failure (it sets no last error, as on
 * Windows without HEAP_GENERATE_EXCEPTIONS); HEAP_ZERO_MEMORY zero-fills the block.
 * HeapFree of a null pointer succeeds. */
#define HEAP_ZERO_MEMORY 0x00000008
TOBJPLAT_API HANDLE WINAPI GetProcessHeap(void);
TOBJPLAT_API LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
TOBJPLAT_API BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);

#endif
