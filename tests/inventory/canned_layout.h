// A stand-in for the system's answer to the drive layout request, for layouts
// the platform layer never gives (its tables always come in fours). While a
// CannedLayout lives, IOCTL_DISK_GET_DRIVE_LAYOUT is answered with its bytes;
// every other request, and every request outside its life, goes on to the
// platform layer. One at a time, on the test's thread.
#pragma once

#include <cstdint>
#include <vector>

#include <windows.h>
#include <winioctl.h>

namespace invtest {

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

} // namespace invtest
