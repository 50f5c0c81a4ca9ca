/*
 * The process heap as the library's code of the test build sees it. The library
 * calls HeapAlloc and HeapFree through their import slots; this file defines
 * those slots, so the linker binds the library's calls here instead of to the
 * system. The calls count, fail when a test asks, and pass on to the system's
 * own functions, found at the first call.
 */
#include "heap_fault.h"

typedef LPVOID(WINAPI *HeapAllocFn)(HANDLE, DWORD, SIZE_T);
typedef BOOL(WINAPI *HeapFreeFn)(HANDLE, DWORD, LPVOID);

static LPVOID WINAPI CountedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
static BOOL WINAPI CountedHeapFree(HANDLE heap, DWORD flags, LPVOID block);

/* The import slots of the library's calls (HeapAlloc and HeapFree take 12 bytes
 * of arguments, hence "@12" in the names the compiler gives their slots). */
HeapAllocFn heap_alloc_slot __asm__("__imp__HeapAlloc@12") = CountedHeapAlloc;
HeapFreeFn heap_free_slot __asm__("__imp__HeapFree@12") = CountedHeapFree;

static volatile LONG g_calls;     /* allocations since the fault was armed */
static volatile LONG g_failAt;    /* the call to fail, 0 for none */
static volatile LONG g_failed;    /* calls failed since the fault was armed */
static volatile LONG g_liveBlocks;

static FARPROC SystemHeapFunction(const char *name) {
    return GetProcAddress(GetModuleHandleA("kernel32.dll"), name);
}

static LPVOID WINAPI CountedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    static HeapAllocFn system;
    if (system == NULL)
        system = (HeapAllocFn)(void (*)(void))SystemHeapFunction("HeapAlloc");
    const LONG call = InterlockedIncrement(&g_calls);
    if (call == g_failAt) {
        InterlockedIncrement(&g_failed);
        return NULL;
    }
    LPVOID block = system(heap, flags, bytes);
    if (block != NULL)
        InterlockedIncrement(&g_liveBlocks);
    return block;
}

static BOOL WINAPI CountedHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    static HeapFreeFn system;
    if (system == NULL)
        system = (HeapFreeFn)(void (*)(void))SystemHeapFunction("HeapFree");
    if (block != NULL)
        InterlockedDecrement(&g_liveBlocks);
    return system(heap, flags, block);
}

void __cdecl TobjTestFailAllocation(DWORD nth) {
    InterlockedExchange(&g_failAt, 0);
    InterlockedExchange(&g_calls, 0);
    InterlockedExchange(&g_failed, 0);
    InterlockedExchange(&g_failAt, (LONG)nth);
}

DWORD __cdecl TobjTestAllocationsFailed(void) { return (DWORD)g_failed; }

LONG __cdecl TobjTestLiveBlocks(void) { return g_liveBlocks; }
