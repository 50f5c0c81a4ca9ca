#include <string.h>

#include "reconcile/reconcile_private.h"
#include "support/text.h"

int SlotNameIs(const char (&field)[TOBJ_LINK_NAME_SIZE], const char *name) {
    // A field without a NUL holds no name a caller could give (names fit in it
    // with their terminator), so it never matches.
    const size_t length = strnlen(field, sizeof field);
    if (length == sizeof field)
        return 0;
    // Equal bytes up to `length` are none of them NUL, so name[length] exists.
    return TobjEqualNoCase(field, name, length) && name[length] == '\0';
}
