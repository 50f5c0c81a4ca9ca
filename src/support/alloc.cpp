/*
 * Zero-filled process-heap blocks; arrays and growth both go through TobjAlloc, so TobjFree
 * releases them all.
 */
#include "support/alloc.h"

#include <string.h>

void *TobjAlloc(SIZE_T size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size); }

void *TobjAllocArray(SIZE_T count, SIZE_T size) {
    // Dividing avoids a wrapped product, which would yield too small a block.
    if (size != 0 && count > SIZE_T(-1) / size)
        return nullptr;
    return TobjAlloc(count * size);
}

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
