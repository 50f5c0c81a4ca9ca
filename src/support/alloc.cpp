#include "support/alloc.h"

#include <string.h>

void *TobjAlloc(SIZE_T size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size); }

void TobjFree(void *block) {
    if (block != nullptr)
        HeapFree(GetProcessHeap(), 0, block);
}

void *TobjGrow(void *block, SIZE_T size, SIZE_T newSize) {
    void *grown = TobjAlloc(newSize);
    if (grown == nullptr)
        return nullptr;
    memcpy(grown, block, size);
    TobjFree(block);
    return grown;
}
