// Stand-ins for system answers that the platform layer never gives. The test
// program defines the system call itself, so the library's calls reach it first;
// while a canned answer lives, the call is answered from it, and every other call,
// and every call outside its life, goes on to the platform layer. One at a time,
// on the test's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>
#include <winioctl.h>

namespace invtest {

// IOCTL_DISK_GET_DRIVE_LAYOUT answered with a layout whose count is any number
// (the platform's tables always come in fours).
class CannedLayout {
public:
    // A layout of `count` entries (all empty) with `signature`.
    CannedLayout(DWORD count, DWORD signature);
    ~CannedLayout();
    CannedLayout(const CannedLayout &) = delete;
    CannedLayout &operator=(const CannedLayout &) = delete;

    // Layout requests answered from it so far.
    unsigned answered() const;
};

// QueryDosDeviceA(NULL, ...) answered with exactly `list` (which need not end
// with the empty name that closes every list the platform gives).
class CannedDeviceList {
public:
    explicit CannedDeviceList(std::string list);
    ~CannedDeviceList();
    CannedDeviceList(const CannedDeviceList &) = delete;
    CannedDeviceList &operator=(const CannedDeviceList &) = delete;
};

} // namespace invtest
