/*
 * Compares, copies and measures strings byte by byte, without the locale and without state kept
 * between calls.
 */
#include "support/text.h"

int TobjEqualNoCase(const char *text, const char *expected, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (TobjAsciiLower(text[i]) != TobjAsciiLower(expected[i]))
            return 0;
    return 1;
}

void TobjCopyText(char *target, size_t size, const char *source) {
    size_t i = 0;
    // Testing i + 1 keeps one byte for the terminator: with size 4, "abcdef" becomes "abc".
    for (; i + 1 < size && source[i] != '\0'; ++i)
        target[i] = source[i];
    target[i] = '\0';
}

int TobjSameTextNoCase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (*a != *b && TobjAsciiLower(*a) != TobjAsciiLower(*b))
            return 0;
    // At least one string has ended here. "ab" against "abc" compares NUL with 'c' and gives 0.
    return *a == *b;
}

size_t TobjTextLength(const char *text, const char *end) {
    const char *p = text;
    while (p < end && *p != '\0')
        ++p;
    return static_cast<size_t>(p - text);
}
