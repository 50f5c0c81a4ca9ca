/* The public header on its own, compiled as C or C++ at 32 or 64 bits. At 32 bits
 * (pointers of 4 bytes) the header's layout assertions are active; the assertion
 * below makes sure the compiler really is at the width this check was asked for. */
#include "tobjlib.h"

#ifdef __cplusplus
static_assert(sizeof(void *) == TOBJ_POINTER_BYTES, "pointer width of this check");
#else
_Static_assert(sizeof(void *) == TOBJ_POINTER_BYTES, "pointer width of this check");
#endif
