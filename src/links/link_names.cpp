// Which names may become links. A stamp is written by whatever can write the
// shared disk, so a name read from it must not take over a name the system
// itself uses: a drive letter, a physical disk, a path below the DOS device
// table's own names, or a name that breaks the lines that show it.
#include <stdio.h>

#include "inventory/inventory_private.h"
#include "links/links_private.h"
#include "support/log.h"

namespace {

int IsControlCharacter(unsigned char c) { return c < 0x20 || c == 0x7F; }

// `name` for a log line: control bytes and bytes from 0x7F on as \xNN, so that a
// name can neither forge a line of the log nor drive a terminal. Cut to what
// `shown` holds.
void ShowName(const char *name, char *shown, size_t size) {
    size_t used = 0;
    for (const char *p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool escaped = IsControlCharacter(c) || c >= 0x7F;
        const size_t need = escaped ? 4 : 1;
        if (used + need >= size)
            break;
        if (escaped)
            snprintf(shown + used, size - used, "\\x%02x", c);
        else
            shown[used] = *p;
        used += need;
    }
    shown[used] = '\0';
}

} // namespace

const char *LinkNameRefusal(const char *name) {
    if (IsDriveLetterName(name))
        return "it is a drive-letter name";
    if (IsPhysicalDriveName(name))
        return "it is the name of a physical disk";
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == '\\')
            return "it holds a backslash";
        if (IsControlCharacter(static_cast<unsigned char>(*p)))
            return "it holds a control character";
    }
    return nullptr;
}

int IsAcceptableLinkName(const char *name, const char *devicePath) {
    const char *refusal = LinkNameRefusal(name);
    if (refusal == nullptr)
        return 1;
    char shown[4 * TOBJ_LINK_NAME_SIZE + 1];
    ShowName(name, shown, sizeof shown);
    LogMessage("Link name %s for %s refused: %s\n", shown, devicePath, refusal);
    return 0;
}
