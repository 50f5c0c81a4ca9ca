// The log lines of a refused link name: the name shown so that it can neither
// forge a line of the log nor drive a terminal, the partition and the reason.
#include <stdio.h>
#include <string.h>

#include "links/links_private.h"
#include "support/log.h"

namespace {

// `name` for a log line: control bytes and bytes from 0x7F on as \xNN, so that a
// name can neither forge a line of the log nor drive a terminal. Cut to what
// `shown` holds.
void ShowName(const char *name, size_t length, char *shown, size_t size) {
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool escaped = c < 0x20 || c >= 0x7F;
        const size_t need = escaped ? 4 : 1;
        if (used + need >= size)
            break;
        if (escaped)
            snprintf(shown + used, size - used, "\\x%02x", c);
        else
            shown[used] = name[i];
        used += need;
    }
    shown[used] = '\0';
}

} // namespace

void LogLinkNameRefusal(const char (&field)[TOBJ_LINK_NAME_SIZE], const char *devicePath,
                        const char *why) {
    char shown[4 * TOBJ_LINK_NAME_SIZE + 1];
    ShowName(field, strnlen(field, sizeof field), shown, sizeof shown);
    LogMessage("Link name %s for %s refused: %s\n", shown, devicePath, why);
}

int AdmitLinkName(const char (&field)[TOBJ_LINK_NAME_SIZE], const char *devicePath) {
    const char *why = LinkNameRefusal(field);
    if (why == nullptr)
        return 1;
    LogLinkNameRefusal(field, devicePath, why);
    return 0;
}

void LogSharedStampName(const DISKINFO *disk, DWORD slot, DWORD count) {
    char why[64];
    snprintf(why, sizeof why, "it is stamped on %u partitions", static_cast<unsigned>(count));
    LogLinkNameRefusal(disk->pSlots[slot].szLinkName, disk->pSlots[slot].szDevicePath, why);
}
