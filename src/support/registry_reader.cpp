// The general registry reader: the root key by its name, the local or a remote
// machine's registry, the value's kind, and the reader's own result codes.
#include "support/registry_reader.h"

#include <string.h>

#include "support/text.h"

namespace {

// The HKEY_ constants are handles that Windows predefines, so the table opens nothing and a key
// taken from it needs no close.
struct RootName {
    const char *name;
    HKEY key;
};

// Compared in this order; the first that matches counts.
const RootName kRootNames[] = {
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_USERS", HKEY_USERS},
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
};

} // namespace

// Looks the name up in kRootNames, so "hkey_users" gives HKEY_USERS, and connects only when a
// machine is named. *key is written on success only. With a machine name it is a new connection
// that the caller must close; without one it is a predefined key.
int OpenRegistryRoot(const char *rootName, HKEY *key, const char *machineName) {
    HKEY predefined = nullptr;
    for (const RootName &root : kRootNames) {
        if (TobjSameTextNoCase(rootName, root.name)) {
            predefined = root.key;
            break;
        }
    }
    // Checked before any connection is tried, so an unknown name gives 60 even when the machine
    // can't be reached.
    if (predefined == nullptr)
        return kRegUnknownRoot;
    if (machineName == nullptr) {
        *key = predefined;
        return kRegOk;
    }
    HKEY remote = nullptr;
    // The Windows error is dropped here: whatever kept the connection from being made, the caller
    // sees 30.
    if (RegConnectRegistryA(machineName, predefined, &remote) != ERROR_SUCCESS)
        return kRegNoConnection;
    *key = remote;
    return kRegOk;
}

// Folds Windows codes into the reader's own. A value larger than the buffer makes the query fail
// with ERROR_MORE_DATA, which has no case here and so becomes 29.
int MapRegistryError(LONG error) {
    switch (error) {
    case ERROR_SUCCESS:
        return kRegOk;
    case ERROR_FILE_NOT_FOUND:
        return kRegNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return kRegAccessDenied;
    case ERROR_WRITE_PROTECT:
        return kRegWriteProtected;
    case ERROR_SHARING_VIOLATION:
        return kRegSharingViolation;
    case ERROR_LOCK_VIOLATION:
        return kRegLockViolation;
    default:
        return kRegOtherError;
    }
}

// `error` was taken before the closes, so their own results can't change what is reported.
// `machineName` must be the one given to OpenRegistryRoot, since it alone decides whether `root`
// is closed.
int CloseRegistryKeys(HKEY opened, LONG error, const char *machineName, HKEY root) {
    RegCloseKey(opened);
    // The predefined keys of this machine are never closed; a remote root is
    // the connection itself.
    if (machineName != nullptr)
        RegCloseKey(root);
    return MapRegistryError(error);
}

// Opens the root, then the key, then queries once. When either open fails, the buffer and the
// three outputs stay untouched; when the query fails, *length and *expand are 0 and *kind keeps
// its old value.
int ReadRegistryValue(const char *rootName, const char *keyPath, const char *valueName,
                      char *buffer, DWORD *kind, DWORD *length, DWORD *expand,
                      const char *machineName) {
    HKEY root = nullptr;
    if (const int result = OpenRegistryRoot(rootName, &root, machineName); result != kRegOk)
        return result;
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExA(root, keyPath, 0, KEY_READ, &key);
    // No key was opened, so CloseRegistryKeys does not fit here; only a remote root has to be
    // given back.
    if (opened != ERROR_SUCCESS) {
        if (machineName != nullptr)
            RegCloseKey(root);
        return MapRegistryError(opened);
    }
    *length = 0;
    *expand = 0;
    memset(buffer, 0, kRegistryValueMaxData);
    DWORD type = REG_NONE;
    // Capacity going in, bytes stored coming out. "node2" stored with its terminator gives 6, and
    // the extra zero byte then goes to buffer[6].
    DWORD size = kRegistryValueMaxData;
    const LONG queried = RegQueryValueExA(key, valueName, nullptr, &type,
                                          reinterpret_cast<BYTE *>(buffer), &size);
    if (queried == ERROR_SUCCESS) {
        *length = size;
        switch (type) {
        // The text is handed over with its %NAME% parts as stored; *expand only tells the caller
        // that they are there.
        case REG_EXPAND_SZ:
            *kind = kRegKindText;
            *expand = 1;
            break;
        case REG_DWORD:
        case REG_DWORD_BIG_ENDIAN:
            *kind = kRegKindNumber;
            break;
        case REG_MULTI_SZ:
            *kind = kRegKindTextList;
            break;
        // REG_SZ lands here, and so does every type without a case, such as REG_BINARY.
        default:
            *kind = kRegKindText;
            break;
        }
        // At most 1024 bytes were read, so the zero byte lands inside the
        // caller's 1025.
        if (*kind == kRegKindText)
            buffer[size] = '\0';
    }
    return CloseRegistryKeys(key, queried, machineName, root);
}

// The buffer needs the same kRegistryValueBufferSize bytes. With the kind dropped, success does
// not tell that the value was text: a REG_DWORD leaves its raw bytes.
int ReadRegistryString(const char *rootName, const char *keyPath, const char *valueName,
                       char *buffer, const char *machineName) {
    DWORD kind = 0;
    DWORD length = 0;
    DWORD expand = 0;
    return ReadRegistryValue(rootName, keyPath, valueName, buffer, &kind, &length, &expand,
                             machineName);
}
