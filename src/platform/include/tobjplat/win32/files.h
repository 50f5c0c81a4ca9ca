/*
 * Raw disk handles of the platform layer: CreateFileA on a DOS device name of the
 * node, positioned reads and writes, CloseHandle, DeviceIoControl (its codes and
 * structures are in winioctl.h).
 *
 * A node is a machine root (TOBJ_MACHINE); its disk table maps disk numbers to
 * backing files or block devices (tobjplat/node/machine.h). A name "\\.\NAME" is looked
 * up in the node's DOS device table (tobjplat/dosdev.h); the first target of NAME
 * must be "\Device\Harddisk<n>\Partition<m>" (letter case ignored). It names
 * disk n of the disk table: the whole disk for m = 0, else the partition that
 * IOCTL_DISK_GET_DRIVE_LAYOUT of disk n numbers m on this node (the first such
 * entry that is neither empty nor extended, overrides included), as the layout
 * stands when the handle is opened. A partition handle reaches that
 * partition's bytes only: its offset 0 is the partition's first byte, and its
 * end is the partition's end. Device requests on it concern the whole disk.
 * The same backing file may be a disk of several nodes: that is a shared disk.
 *
 * A disk is the disk, not this host's cache of it: other hosts read and write
 * the same shared disk. A block device is opened afresh by its path at each
 * CreateFileA and read and written unbuffered (O_DIRECT, through an aligned
 * buffer of the layer, so callers' buffers need no alignment). A write, by
 * WriteFile or by IOCTL_DISK_SET_DRIVE_LAYOUT, is on stable storage when the
 * call returns: after it the layer flushes the file or device (fdatasync, which
 * on a device also empties its volatile write cache). An image file stands for
 * a disk of this one host: its reads may come from the page cache.
 *
 * Named pipes: CreateFileA on "\\.\pipe\NAME" or "\\COMPUTER\pipe\NAME" opens a
 * pipe's client end, and ReadFile, WriteFile and CloseHandle also take pipe
 * ends; their rules there are those of tobjplat/pipes.h, not the disk rules
 * below.
 *
 * Thread safety: handles may be used from several threads, but one handle's file
 * position is shared by all its users, as on Windows.
 */
#ifndef TOBJPLAT_FILES_H
#define TOBJPLAT_FILES_H

#include "tobjplat/win32/base.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define OPEN_EXISTING 3

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

/*
 * Opens "\\.\NAME" for a DOS device name NAME of the node. Only OPEN_EXISTING is
 * supported; security attributes, flags and template are ignored.
 * Failures (INVALID_HANDLE_VALUE):
 *   ERROR_PATH_NOT_FOUND  no machine root, or the root holds no node;
 *   ERROR_FILE_NOT_FOUND  the path is not "\\.\" and a name, NAME is not defined,
 *                         its target names no disk of the disk table or no
 *                         partition of the disk's layout, or the backing file
 *                         is gone;
 *   ERROR_DISK_CORRUPT    (a partition) the disk's layout cannot be read;
 *   ERROR_INVALID_PARAMETER a disposition other than OPEN_EXISTING;
 *   ERROR_ACCESS_DENIED   the backing path is neither a regular file nor a block
 *                         device (a FIFO among them: the open never blocks);
 *   ERROR_NOT_SUPPORTED   a block device that refuses unbuffered I/O (O_DIRECT);
 *                         there is no fall-back to the page cache;
 *   ERROR_INVALID_PARAMETER a block device whose logical sector size is not the
 *                         disk table's, or whose size is no whole number of them;
 *   ERROR_NOT_READY       a block device without a medium (0 bytes: a loop device
 *                         whose file was detached);
 *   other codes           as the backing file's open reports them (errno mapped).
 * A refusal by the backing path also leaves its reason in words for the tools
 * (LastDiskRefusals, tobjplat/node/machine.h). A read-only block device opens; its
 * writes fail with ERROR_WRITE_PROTECT and write nothing, as on NT.
 */
TOBJPLAT_API HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess,
                                       DWORD dwShareMode,
                                       LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                       DWORD dwCreationDisposition,
                                       DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

/* Closes a handle. ERROR_INVALID_HANDLE for a handle that is not open. */
TOBJPLAT_API BOOL WINAPI CloseHandle(HANDLE hObject);

/*
 * Moves the file position. The distance is 64-bit when lpDistanceToMoveHigh is
 * given (high word in, high word of the new position out). Returns the low word
 * of the new position. Failure: INVALID_SET_FILE_POINTER with the last error set
 * (ERROR_NEGATIVE_SEEK, ERROR_INVALID_PARAMETER for an unknown method,
 * ERROR_INVALID_HANDLE); on success the last error is set to ERROR_SUCCESS, so a
 * position whose low word is 0xFFFFFFFF can be told from a failure.
 * Moving past the end of the disk (or partition) is allowed; reads there give
 * 0 bytes. FILE_END is the end of the disk (or partition).
 */
TOBJPLAT_API DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove,
                                         PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);

/*
 * Reads or writes at the file position and advances it by the bytes moved.
 * As on a raw NT disk, the position and the count must be multiples of the
 * sector size (else ERROR_INVALID_PARAMETER, nothing moved). A transfer that
 * reaches the end of the disk (or partition) is cut there: success with the
 * shorter count, 0 at or past the end. Reads and writes need GENERIC_READ / GENERIC_WRITE access
 * (else ERROR_ACCESS_DENIED). Overlapped I/O is not supported (lpOverlapped must
 * be null, else ERROR_INVALID_PARAMETER). I/O errors of the backing file are
 * mapped from errno. *lpNumberOf... is always written when given, 0 on failure.
 * A write that succeeds is on stable storage; one whose flush fails fails with
 * the flush's error (its bytes may or may not be on the disk). A write to a
 * read-only device fails with ERROR_WRITE_PROTECT and writes nothing.
 */
TOBJPLAT_API BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                  LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
TOBJPLAT_API BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer,
                                   DWORD nNumberOfBytesToWrite,
                                   LPDWORD lpNumberOfBytesWritten,
                                   LPOVERLAPPED lpOverlapped);

/*
 * Flushes what was written through a disk handle to stable storage (fdatasync of
 * the backing file or device). Every WriteFile has flushed already; this is the
 * call by which a program of NT asks for it. Needs GENERIC_WRITE access (else
 * ERROR_ACCESS_DENIED); ERROR_INVALID_HANDLE for anything but an open disk
 * handle (a pipe end among them); a failed flush gives its errno mapped.
 */
TOBJPLAT_API BOOL WINAPI FlushFileBuffers(HANDLE hFile);

/* Device requests on a disk handle; the codes and their contracts: winioctl.h. */
TOBJPLAT_API BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode,
                                         LPVOID lpInBuffer, DWORD nInBufferSize,
                                         LPVOID lpOutBuffer, DWORD nOutBufferSize,
                                         LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);

#endif
