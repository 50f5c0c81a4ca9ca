// ASCII text helpers: comparisons that ignore the case of ASCII letters only
// (names on disk and in the DOS device table are ASCII, whatever the locale).
#pragma once

#include <stddef.h>

// ASCII lower case of c; every other byte as it is.
char TobjAsciiLower(char c);

// 1 when the first `count` bytes of `text` equal those of `expected` with ASCII
// letter case ignored, else 0. Stops at the first difference, so `text` may be a
// shorter NUL-terminated string as long as `expected` holds no NUL in its first
// `count` bytes.
int TobjEqualNoCase(const char *text, const char *expected, size_t count);

// Copies `source` into `target` of `size` bytes (size >= 1), cut to size - 1
// characters, always terminated.
void TobjCopyText(char *target, size_t size, const char *source);
