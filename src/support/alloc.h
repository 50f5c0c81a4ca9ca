// The library's one allocator. Every record, list and buffer of the library comes
// from the process heap through it, and goes back through TobjFree only.
#pragma once

#include <windows.h>

// A zero-filled block of `size` bytes, or null when the heap can't give one.
void *TobjAlloc(SIZE_T size);

// A zero-filled array of `count` elements of `size` bytes, or null when the
// heap can't give one or its byte size does not fit a SIZE_T.
void *TobjAllocArray(SIZE_T count, SIZE_T size);

// Gives a block of TobjAlloc back; null is allowed.
void TobjFree(void *block);

// Grows `block` of `size` bytes to `newSize` bytes (newSize >= size): a new
// zero-filled block that starts with the old one's content. On success the old
// block is freed; on failure it is kept as it was and null is given.
void *TobjGrow(void *block, SIZE_T size, SIZE_T newSize);
