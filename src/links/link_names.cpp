// Which names may become links. A stamp is written by whatever can write the
// shared disk, and a caller's name comes from a user, so a name must not take
// over a name the system itself uses: a drive letter, a device of the system,
// a physical disk, the roots of the DOS device namespace or a path below it;
// nor may it break the lines that show it.
#include <string.h>

#include "inventory/inventory_private.h"
#include "links/links_private.h"
#include "support/text.h"

namespace {

int IsControlCharacter(unsigned char c) { return c < 0x20 || c == 0x7F; }

int IsAsciiLetter(char c) {
    const char lower = TobjAsciiLower(c);
    return lower >= 'a' && lower <= 'z';
}

// NUL, CON, PRN, AUX, COM1-COM9, LPT1-LPT9: a link of that name would stand in
// for the device itself, so every write meant for it would reach the partition.
int IsSystemDeviceName(const char *name) {
    static const char *const kDevices[] = {"NUL", "CON", "PRN", "AUX"};
    for (const char *device : kDevices)
        if (TobjSameTextNoCase(name, device))
            return 1;
    const int numbered = TobjEqualNoCase(name, "COM", 3) || TobjEqualNoCase(name, "LPT", 3);
    return numbered && name[3] >= '1' && name[3] <= '9' && name[4] == '\0';
}

} // namespace

const char *LinkNameRefusal(const char (&field)[TOBJ_LINK_NAME_SIZE]) {
    const size_t length = strnlen(field, sizeof field);
    if (length == sizeof field)
        return "it does not end within 127 characters";
    if (length == 0)
        return "it is empty";
    for (size_t i = 0; i < length; ++i) {
        if (IsControlCharacter(static_cast<unsigned char>(field[i])))
            return "it holds a control character";
        if (field[i] == '\\' || field[i] == '/')
            return "it holds a slash or a backslash";
    }
    if (length == 2 && IsAsciiLetter(field[0]) && field[1] == ':')
        return "it is a drive letter";
    if (IsSystemDeviceName(field))
        return "it is the name of a device of the system";
    if (TobjSameTextNoCase(field, "GLOBALROOT") || TobjSameTextNoCase(field, "Global"))
        return "it names a root of the device namespace";
    if (strcmp(field, ".") == 0 || strcmp(field, "..") == 0)
        return "it is a step of a path";
    if (IsPhysicalDriveName(field))
        return "it is the name of a physical disk";
    return nullptr;
}
