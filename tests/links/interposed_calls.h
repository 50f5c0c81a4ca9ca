// Stand-ins in front of platform calls. The test program defines the calls
// itself, so the library's calls reach them first; they hand every call on to
// the platform layer (the next definition) and only watch or answer while one
// of these objects lives. One at a time, on the test's thread.
#pragma once

#include <string>

#include <windows.h>

namespace linktest {

// Watches the process heap: the blocks that HeapAlloc gives while the watch
// lives and that HeapFree has not taken back.
class HeapWatch {
public:
    HeapWatch();
    ~HeapWatch();
    HeapWatch(const HeapWatch &) = delete;
    HeapWatch &operator=(const HeapWatch &) = delete;

    size_t live() const;
};

// QueryDosDeviceA for the name `name` answered with exactly the bytes of `list`
// (which need not end with the empty string that closes every list the
// platform gives).
class CannedTargets {
public:
    CannedTargets(std::string name, std::string list);
    ~CannedTargets();
    CannedTargets(const CannedTargets &) = delete;
    CannedTargets &operator=(const CannedTargets &) = delete;
};

// Every PeekNamedPipe takes `delay_ms` longer than it would, as a look at a
// pipe of another node over a slow link does.
class SlowPeeks {
public:
    explicit SlowPeeks(DWORD delay_ms);
    ~SlowPeeks();
    SlowPeeks(const SlowPeeks &) = delete;
    SlowPeeks &operator=(const SlowPeeks &) = delete;
};

} // namespace linktest
