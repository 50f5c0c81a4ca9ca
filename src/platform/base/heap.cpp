// The process heap: one heap, backed by the C allocator.
#include <cstdlib>

#include "base/errors.h"
#include "base/fault_gate.h"
#include "tobjplat/win32/base.h"

namespace {
// The heap handle only has to be distinct and stable; its address serves.
char g_process_heap;
} // namespace

HANDLE WINAPI GetProcessHeap(void) { return &g_process_heap; }

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    if (!tobjplat::fault::Enter(tobjplat::fault::Fn::HeapAlloc))
        return nullptr;
    if (hHeap != &g_process_heap)
        return nullptr;
    // A zero-byte block is still a distinct, freeable block, as on Windows.
    const SIZE_T bytes = dwBytes == 0 ? 1 : dwBytes;
    return (dwFlags & HEAP_ZERO_MEMORY) ? std::calloc(1, bytes) : std::malloc(bytes);
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    (void)dwFlags;
    if (hHeap != &g_process_heap)
        return tobjplat::Fail(ERROR_INVALID_HANDLE, FALSE);
    std::free(lpMem);
    return TRUE;
}
