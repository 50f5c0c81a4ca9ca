/*
 * Test-only fault switch of the platform layer. Not part of the product: only
 * test code includes this header.
 *
 * Each Win32 call of the layer counts its calls from the last Clear() and asks the
 * switch at its entry. A fault armed for call n of a function fires on that call
 * (Mode::Once) or on that call and every later one (Mode::FromThenOn):
 *   - an error fault makes the call fail at once with the chosen code as its last
 *     error, doing nothing else (the registry calls, which report by result,
 *     return the code instead and leave the last error alone);
 *   - a short-transfer fault (ReadFile, WriteFile only) lets the call move at most
 *     `bytes` bytes; a short read zero-fills the rest of the caller's buffer and
 *     reports the bytes actually read, and the call succeeds.
 * One fault per function; arming a function again replaces its fault.
 * The state is process-wide and guarded by a lock.
 */
#ifndef TOBJPLAT_TESTING_FAULT_H
#define TOBJPLAT_TESTING_FAULT_H

#include <cstdint>

#include "tobjplat/win32/base.h"

namespace tobjplat::fault {

enum class Fn : int {
    CreateFileA,
    CloseHandle,
    SetFilePointer,
    ReadFile,
    WriteFile,
    DeviceIoControl,
    QueryDosDeviceA,
    GetModuleFileNameA,
    HeapAlloc,
    DefineDosDeviceA,
    RegOpenKeyA,
    RegOpenKeyExA,
    RegCreateKeyExA,
    RegCloseKey,
    RegQueryValueExA,
    RegSetValueExA,
    RegEnumValueA,
    RegEnumKeyA,
    RegDeleteValueA,
    LoadLibraryA,
    GetProcAddress,
    FreeLibrary,
    RegConnectRegistryA,
    WNetAddConnection2A,
    WNetCancelConnection2A,
    WSAStartup,
    WSACleanup,
    gethostbyname,
    inet_addr,
    inet_ntoa,
    CreateNamedPipeA,
    ConnectNamedPipe,
    DisconnectNamedPipe,
    WaitNamedPipeA,
    PeekNamedPipe,
    FlushFileBuffers,
    // Not a Win32 call: the layer's flush of a disk to stable storage, made by
    // WriteFile, IOCTL_DISK_SET_DRIVE_LAYOUT and FlushFileBuffers (a fault
    // here fails that call with the code).
    DiskSync,
    // Not a Win32 call: the layer's read from a disk's backing file or device,
    // for a ReadFile that the handle's kept layout sectors do not serve and for
    // each sector a layout request reads (a fault here fails that read).
    DiskRead,
    kCount
};

enum class Mode { Once, FromThenOn };

TOBJPLAT_VISIBLE void FailCall(Fn fn, unsigned nth, DWORD error, Mode mode = Mode::Once);
TOBJPLAT_VISIBLE void ShortTransfer(Fn fn, unsigned nth, DWORD bytes, Mode mode = Mode::Once);

// Calls of fn since the last Clear(), and how many of them a fault fired on.
TOBJPLAT_VISIBLE unsigned Calls(Fn fn);
TOBJPLAT_VISIBLE unsigned Fired(Fn fn);

// Disarms every fault and resets every count.
TOBJPLAT_VISIBLE void Clear();

} // namespace tobjplat::fault

#endif
