#include "support/text.h"

char TobjAsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int TobjEqualNoCase(const char *text, const char *expected, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (TobjAsciiLower(text[i]) != TobjAsciiLower(expected[i]))
            return 0;
    return 1;
}

void TobjCopyText(char *target, size_t size, const char *source) {
    size_t i = 0;
    for (; i + 1 < size && source[i] != '\0'; ++i)
        target[i] = source[i];
    target[i] = '\0';
}
