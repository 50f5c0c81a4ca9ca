/*
 * Test-only controls of tobjlib_heap_fault.dll, the test build of the library:
 * the same library sources and core as tobjlib.dll, linked with heap_fault.c,
 * which stands in front of the process heap for the library's calls. The
 * shipped tobjlib.dll has none of this.
 */
#ifndef TOBJ_HEAP_FAULT_H
#define TOBJ_HEAP_FAULT_H

#include <windows.h>

#if defined(TOBJLIB_BUILD)
#define TOBJ_HEAP_FAULT_API __declspec(dllexport)
#else
#define TOBJ_HEAP_FAULT_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the nth HeapAlloc call of the library from now on fail (give null),
 * counting from 1; 0 fails none. Resets the count of fired faults. */
TOBJ_HEAP_FAULT_API void __cdecl TobjTestFailAllocation(DWORD nth);

/* How many calls the armed fault made fail since it was armed. */
TOBJ_HEAP_FAULT_API DWORD __cdecl TobjTestAllocationsFailed(void);

/* Blocks the library holds: its successful HeapAlloc calls less its HeapFree
 * calls of a block. */
TOBJ_HEAP_FAULT_API LONG __cdecl TobjTestLiveBlocks(void);

#ifdef __cplusplus
}
#endif

#endif
