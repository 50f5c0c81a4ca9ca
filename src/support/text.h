// ASCII text helpers: comparisons that ignore the case of ASCII letters only
// (names on disk and in the DOS device table are ASCII, whatever the locale).
#pragma once

#include <stddef.h>

// ASCII lower case of c; every other byte as it is. Inline: the comparisons
// below run it for each byte of every name a regeneration compares.
inline char TobjAsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// 1 when the first `count` bytes of `text` equal those of `expected` with ASCII
// letter case ignored, else 0. Stops at the first difference, so `text` may be a
// shorter NUL-terminated string as long as `expected` holds no NUL in its first
// `count` bytes.
int TobjEqualNoCase(const char *text, const char *expected, size_t count);

// Copies `source` into `target` of `size` bytes (size >= 1), cut to size - 1
// characters, always terminated.
void TobjCopyText(char *target, size_t size, const char *source);

// 1 when the NUL-terminated strings `a` and `b` are equal with ASCII letter case
// ignored, else 0.
int TobjSameTextNoCase(const char *a, const char *b);

// The length of the string at `text` when its NUL lies before `end`, else the
// bytes from `text` to `end`. Name lists are walked with it, so that a list
// without its closing empty string is never read past the bytes stored.
size_t TobjTextLength(const char *text, const char *end);
