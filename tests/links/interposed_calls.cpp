// The test program's own HeapAlloc, HeapFree, QueryDosDeviceA and
// PeekNamedPipe: as the executable defines them, the library's calls reach
// them first.
#include "interposed_calls.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace linktest {
namespace {

// Guards g_blocks and the set behind it, as the heap functions may be called from several threads.
std::mutex g_lock;
// Null while no HeapWatch lives, and then nothing is recorded. There is one pointer, so only one
// watch may live at a time.
std::set<void *> *g_blocks = nullptr;

struct Canned {
    std::string name;
    std::string list;
};
// Null while no CannedTargets lives; then every query goes on to the next definition. Only one may
// live at a time.
Canned *g_canned = nullptr;

std::atomic<DWORD> g_peek_delay{0};

// RTLD_NEXT starts the search behind this object; a plain lookup could find the function defined
// here, which would then call itself without end.
template <typename Function> Function Next(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

HeapWatch::HeapWatch() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_blocks = new std::set<void *>;
}

HeapWatch::~HeapWatch() {
    std::lock_guard<std::mutex> hold(g_lock);
    // Drops the record of the blocks, not the blocks themselves.
    delete g_blocks;
    g_blocks = nullptr;
}

size_t HeapWatch::live() const {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_blocks->size();
}

CannedTargets::CannedTargets(std::string name, std::string list) {
    g_canned = new Canned{std::move(name), std::move(list)};
}

CannedTargets::~CannedTargets() {
    delete g_canned;
    g_canned = nullptr;
}

SlowPeeks::SlowPeeks(DWORD delay_ms) { g_peek_delay = delay_ms; }

SlowPeeks::~SlowPeeks() { g_peek_delay = 0; }

} // namespace linktest

extern "C" LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    using Next = LPVOID (*)(HANDLE, DWORD, SIZE_T);
    static const Next next = linktest::Next<Next>("HeapAlloc");
    LPVOID block = next(hHeap, dwFlags, dwBytes);
    std::lock_guard<std::mutex> hold(linktest::g_lock);
    // A failed allocation leaves nothing to release and is not counted.
    if (block != nullptr && linktest::g_blocks != nullptr)
        linktest::g_blocks->insert(block);
    return block;
}

extern "C" BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    using Next = BOOL (*)(HANDLE, DWORD, LPVOID);
    static const Next next = linktest::Next<Next>("HeapFree");
    {
        std::lock_guard<std::mutex> hold(linktest::g_lock);
        // Erased before the block is freed: afterwards another thread could be given the same
        // address, and its new entry would be the one removed.
        if (linktest::g_blocks != nullptr)
            linktest::g_blocks->erase(lpMem);
    }
    return next(hHeap, dwFlags, lpMem);
}

extern "C" DWORD WINAPI QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
    using Next = DWORD (*)(LPCSTR, LPSTR, DWORD);
    static const Next next = linktest::Next<Next>("QueryDosDeviceA");
    const linktest::Canned *canned = linktest::g_canned;
    // The null test comes before the comparison, since a null name asks for the list of names and
    // can't be compared with a string.
    if (canned == nullptr || lpDeviceName == nullptr || canned->name != lpDeviceName)
        return next(lpDeviceName, lpTargetPath, ucchMax);
    // A list of exactly ucchMax bytes still fits. It is copied as it stands, with no NUL added,
    // and the count returned is its bare size.
    if (canned->list.size() > ucchMax) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpTargetPath, canned->list.data(), canned->list.size());
    return static_cast<DWORD>(canned->list.size());
}

extern "C" BOOL WINAPI PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize,
                                     LPDWORD lpBytesRead, LPDWORD lpTotalBytesAvail,
                                     LPDWORD lpBytesLeftThisMessage) {
    using Next = BOOL (*)(HANDLE, LPVOID, DWORD, LPDWORD, LPDWORD, LPDWORD);
    static const Next next = linktest::Next<Next>("PeekNamedPipe");
    if (const DWORD delay = linktest::g_peek_delay; delay != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return next(hNamedPipe, lpBuffer, nBufferSize, lpBytesRead, lpTotalBytesAvail,
                lpBytesLeftThisMessage);
}
