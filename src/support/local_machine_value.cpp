// The simple registry reader: one value under the local HKEY_LOCAL_MACHINE,
// failures reported with the raw Windows error code.
#include "support/registry_reader.h"

int ReadLocalMachineValue(const char *keyPath, const char *valueName, char *buffer, DWORD *error) {
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyA(HKEY_LOCAL_MACHINE, keyPath, &key);
    if (opened != ERROR_SUCCESS) {
        *error = static_cast<DWORD>(opened);
        return 0;
    }
    DWORD size = kLocalMachineValueSize;
    const LONG queried =
        RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE *>(buffer), &size);
    RegCloseKey(key);
    if (queried != ERROR_SUCCESS) {
        *error = static_cast<DWORD>(queried);
        return 0;
    }
    return 1;
}
