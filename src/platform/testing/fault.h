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
 *
 * Besides a fault, a test can give a function an action that runs right after
 * each of its calls that succeeded (AfterCall): a writer outside the package
 * that acts between two steps of a program, say. So one place decides what a
 * call answers, or what happens once it has answered. A program that a test
 * runs gets both from its environment (tests/kit/control_preload.h).
 *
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

// What an action learns of the call it follows: the bytes that the call moved
// (ReadFile and WriteFile, whose calls are the ones followed so far).
struct Done {
    Fn fn;
    const void *bytes;
    DWORD count;
};
using Action = void (*)(const Done &done);

// Runs `action` after every call of `fn` that succeeds, on the caller's thread
// and with no lock of the switch held; nullptr removes it. One action per
// function. Only the calls of ReadFile and WriteFile are followed: for any
// other function AfterCall sets nothing and returns false.
TOBJPLAT_VISIBLE bool AfterCall(Fn fn, Action action);

// Calls of fn since the last Clear(), and how many of them a fault fired on.
TOBJPLAT_VISIBLE unsigned Calls(Fn fn);
TOBJPLAT_VISIBLE unsigned Fired(Fn fn);

// Disarms every fault, removes every action and resets every count.
TOBJPLAT_VISIBLE void Clear();

} // namespace tobjplat::fault

#endif
