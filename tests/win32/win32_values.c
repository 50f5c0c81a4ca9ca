/*
 * Prints a name=value line for every name of win32_values.h, as the <windows.h>
 * and <winioctl.h> found first on the include path define it. Built once against
 * the platform layer's headers and once against the system's; the test compares
 * the two printouts line by line.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <windows.h>
#include <winioctl.h>

#include "win32_values.h"

/* Whether an expression's type is a signed or an unsigned integer (or neither).
 * The exact integer types may differ (DWORD is unsigned long on Windows, a
 * 32-bit unsigned int on the layer's 64-bit Linux); the width is printed too. */
#define TOBJ_KIND(expression)                                                          \
    _Generic((expression),                                                             \
        char: ((char)-1 < 0 ? "signed" : "unsigned"),                                  \
        signed char: "signed",                                                         \
        short: "signed",                                                               \
        int: "signed",                                                                 \
        long: "signed",                                                                \
        long long: "signed",                                                           \
        unsigned char: "unsigned",                                                     \
        unsigned short: "unsigned",                                                    \
        unsigned int: "unsigned",                                                      \
        unsigned long: "unsigned",                                                     \
        unsigned long long: "unsigned",                                                \
        default: "record")

#define TOBJ_PRINT_CONSTANT(name)                                                      \
    printf("constant %s=%lld size=%u %s\n", #name, (long long)(name),                 \
           (unsigned)sizeof(name), TOBJ_KIND(name));
#define TOBJ_PRINT_HANDLE_CONSTANT(name) \
    printf("handle %s=0x%llx\n", #name, (unsigned long long)(uintptr_t)(name));
#define TOBJ_PRINT_INTEGER_TYPE(type) \
    printf("integer %s size=%u %s\n", #type, (unsigned)sizeof(type), TOBJ_KIND((type)0));
#define TOBJ_PRINT_TYPE(type) \
    printf("type %s size=%u align=%u\n", #type, (unsigned)sizeof(type), (unsigned)_Alignof(type));
#define TOBJ_PRINT_FIELD(type, field)                                                  \
    printf("field %s.%s offset=%u size=%u %s\n", #type, #field,                        \
           (unsigned)offsetof(type, field), (unsigned)sizeof(((type *)0)->field),       \
           TOBJ_KIND(((type *)0)->field));

int main(void) {
    TOBJ_WIN32_CONSTANTS(TOBJ_PRINT_CONSTANT)
    TOBJ_WIN32_HANDLE_CONSTANTS(TOBJ_PRINT_HANDLE_CONSTANT)
    TOBJ_WIN32_INTEGER_TYPES(TOBJ_PRINT_INTEGER_TYPE)
    TOBJ_WIN32_TYPES(TOBJ_PRINT_TYPE)
    TOBJ_WIN32_FIELDS(TOBJ_PRINT_FIELD)
    printf("end\n");
    return 0;
}
