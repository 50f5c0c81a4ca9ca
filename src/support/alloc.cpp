#include "support/alloc.h"

void *TobjAlloc(SIZE_T size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size); }

void TobjFree(void *block) {
    if (block != nullptr)
        HeapFree(GetProcessHeap(), 0, block);
}
