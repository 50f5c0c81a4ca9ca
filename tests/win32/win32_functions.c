/*
 * Compiled (never run) against the platform layer's <windows.h> and against the
 * system's: every function of win32_values.h must have the type written there,
 * calling convention included. Each is also assigned to a pointer of that type,
 * so that a mismatch is an error of the compiler's own type check.
 */
#include <windows.h>
#include <winioctl.h>

#include "win32_values.h"

#define TOBJ_CHECK_FUNCTION(result, name, parameters)                                    \
    _Static_assert(                                                                      \
        __builtin_types_compatible_p(__typeof__(&name), result(__stdcall *) parameters), \
        #name " differs from its Win32 type");                                           \
    result(__stdcall *const tobj_check_##name) parameters = &name;

TOBJ_WIN32_FUNCTIONS(TOBJ_CHECK_FUNCTION)
