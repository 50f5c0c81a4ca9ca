// The registry value list: a snapshot of the persistent DOS device definitions
// under HKEY_LOCAL_MACHINE, its release, and the deletion of one of them.
#include <string.h>

#include "links/links_private.h"
#include "support/alloc.h"
#include "support/text.h"

namespace {

HKEY OpenDosDevicesKey(void) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDosDevicesKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

} // namespace

REGDOSDEVICE *GetRegistryDosDevices(void) {
    HKEY key = OpenDosDevicesKey();
    if (key == nullptr)
        return nullptr;
    REGDOSDEVICE *first = nullptr;
    REGDOSDEVICE *last = nullptr;
    for (DWORD index = 0;; ++index) {
        // One byte less than the buffers is offered, so that both end with a
        // NUL whatever the system writes.
        char name[kRegDosDeviceTextSize];
        char data[kRegDosDeviceTextSize];
        memset(name, 0, sizeof name);
        memset(data, 0, sizeof data);
        DWORD nameSize = kRegDosDeviceTextSize - 1;
        DWORD dataSize = kRegDosDeviceTextSize - 1;
        DWORD type = 0;
        const LONG result = RegEnumValueA(key, index, name, &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE *>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        REGDOSDEVICE *value = nullptr;
        if (result == ERROR_SUCCESS)
            value = static_cast<REGDOSDEVICE *>(TobjAlloc(sizeof(REGDOSDEVICE)));
        if (value == nullptr) {
            // A value that doesn't fit, any other error, or no memory: no list.
            RegCloseKey(key);
            return FreeRegistryDosDevices(first);
        }
        TobjCopyText(value->szTarget, sizeof value->szTarget, data);
        TobjCopyText(value->szValueName, sizeof value->szValueName, name);
        if (first == nullptr)
            first = value;
        else
            last->pNextValue = value;
        last = value;
    }
    RegCloseKey(key);
    return first;
}

REGDOSDEVICE *FreeRegistryDosDevices(REGDOSDEVICE *first) {
    while (first != nullptr) {
        REGDOSDEVICE *next = first->pNextValue;
        TobjFree(first);
        first = next;
    }
    return nullptr;
}

int DeleteRegistryDosDevice(const char *valueName) {
    HKEY key = OpenDosDevicesKey();
    if (key == nullptr)
        return 0;
    const LONG result = RegDeleteValueA(key, valueName);
    RegCloseKey(key);
    // An absent value is as good as a deleted one; any other failure leaves the
    // definition in place, to be made again at the next start.
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}
