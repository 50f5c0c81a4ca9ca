// The DOS device link primitives: a link name made to point at a device path,
// mappings and drive letters removed from one, and the drive-letter name test.
#include "links/links_private.h"
#include "support/log.h"
#include "support/text.h"

int DefineLink(const char *linkName, const char *devicePath) {
    char targets[kLinkTargetsSize];
    DWORD stored = QueryDosDeviceA(linkName, targets, kLinkTargetsSize);
    if (stored != 0) {
        if (stored > kLinkTargetsSize)
            stored = kLinkTargetsSize;
        // The first target counts only when it is whole (its NUL stored).
        if (TobjTextLength(targets, targets + stored) < stored && TobjSameTextNoCase(targets, devicePath))
            return 1;
        // The old targets go whatever the results: the definition below
        // decides whether the name ends pointing at the device path.
        ForEachListString(targets, stored, [&](const char *target) {
            DefineDosDeviceA(kRemoveExact, linkName, target);
            return true;
        });
    }
    if (!DefineDosDeviceA(kDefineRaw, linkName, devicePath))
        return 0;
    LogMessage("Created Link:%s Device:%s\n", linkName, devicePath);
    return 1;
}

int RemoveLink(const char *name, const char *target) {
    while (DefineDosDeviceA(kRemoveExact, name, target))
        LogMessage("Deleted Link: %s Device:%s\n", name, target);
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
        return 1;
    LogMessage("Link:%s Device:%s Error:%d\n", name, target, static_cast<int>(error));
    return 0;
}

int RemoveDriveLetters(const char *devicePath) {
    int result = 1;
    char name[3] = {'\0', ':', '\0'};
    for (const char *letter = kDriveLetters; *letter != '\0'; ++letter) {
        name[0] = *letter;
        // A letter that fails must not be hidden by the letters after it.
        if (!RemoveLink(name, devicePath))
            result = 0;
    }
    return result;
}

int IsDriveLetterName(const char *name) {
    const char first = TobjAsciiLower(name[0]);
    if (first < 'a' || first > 'z')
        return 0;
    return (name[1] != '\0' && name[2] == '\0') || name[1] == ':';
}
