// Stand-ins for system answers that the platform layer never gives (or not
// when a test needs them). The test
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
    // The layout held in `bytes` as the system gave it (a layout read before the
    // disk changed under it).
    explicit CannedLayout(std::vector<uint8_t> bytes);
    ~CannedLayout();
    CannedLayout(const CannedLayout &) = delete;
    CannedLayout &operator=(const CannedLayout &) = delete;

    // Layout requests answered from it so far.
    unsigned answered() const;
};

// IOCTL_DISK_SET_DRIVE_LAYOUT refused with `error`, every time, without a change
// of the disk (a system that never takes a rewrite).
class RefusedLayoutSet {
public:
    explicit RefusedLayoutSet(DWORD error);
    ~RefusedLayoutSet();
    RefusedLayoutSet(const RefusedLayoutSet &) = delete;
    RefusedLayoutSet &operator=(const RefusedLayoutSet &) = delete;

    // Requests refused so far.
    unsigned refused() const;
};

// QueryDosDeviceA(NULL, ...) answered with exactly `list` (which need not end
// with the empty name that closes every list the platform gives).
class CannedDeviceList {
public:
    explicit CannedDeviceList(std::string list);
    ~CannedDeviceList();
    CannedDeviceList(const CannedDeviceList &) = delete;
    CannedDeviceList &operator=(const CannedDeviceList &) = delete;

    // Listings answered from it so far, those refused as too small included.
    unsigned answered() const;
};

// GetLocalTime answered from `readings` in turn, the last one repeated.
class CannedClock {
public:
    explicit CannedClock(std::vector<SYSTEMTIME> readings);
    ~CannedClock();
    CannedClock(const CannedClock &) = delete;
    CannedClock &operator=(const CannedClock &) = delete;

    // Readings taken from it so far.
    unsigned answered() const;
};

// The drive layout of an open disk as the platform gives it; empty on failure.
std::vector<uint8_t> ReadLayoutBytes(HANDLE disk);

} // namespace invtest
