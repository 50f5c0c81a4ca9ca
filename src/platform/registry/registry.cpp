// The Win32 registry calls over the node's registry rows: key handles, their
// rights, and the buffer rules of the value queries. A handle of another node's
// registry (RegConnectRegistryA) carries that node's agent connection, and its
// reads go there.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/fault_gate.h"
#include "node/machine_db.h"
#include "registry/registry_db.h"
#include "remote/remote_node.h"
#include "remote/remote_registry.h"
#include "tobjplat/win32/files.h"
#include "tobjplat/node/machine.h"
#include "tobjplat/win32/registry.h"

namespace tobjplat::reg {
namespace {

using fault::Fn;

// A key as one call works on it: the node, the key's row, the rights. A key of
// another node has its agent connection instead, and the agent's number of the
// key (0: that node's HKEY_LOCAL_MACHINE).
struct KeyRef {
    std::string root;
    KeyId key = 0;
    REGSAM access = 0;
    std::shared_ptr<net::AgentConnection> agent;
    uint32_t remote = 0;
};

// What a handle of another node's registry may do: read, never change.
constexpr REGSAM kRemoteRights = KEY_READ;

struct HandleTable {
    std::mutex lock;
    std::unordered_map<HKEY, std::shared_ptr<const KeyRef>> live;
};

// Never destroyed, so that a key closed during the process's exit still finds it.
HandleTable &Handles() {
    static HandleTable *table = new HandleTable;
    return *table;
}

KeyId PredefinedKey(HKEY key) {
    if (key == HKEY_CLASSES_ROOT)
        return kClassesRoot;
    if (key == HKEY_CURRENT_USER)
        return kCurrentUser;
    if (key == HKEY_LOCAL_MACHINE)
        return kLocalMachine;
    if (key == HKEY_USERS)
        return kUsers;
    return 0;
}

DWORD Resolve(HKEY key, KeyRef *ref) {
    if (const KeyId predefined = PredefinedKey(key); predefined != 0) {
        *ref = KeyRef{MachineRoot(), predefined, KEY_ALL_ACCESS, nullptr, 0};
        return ERROR_SUCCESS;
    }
    HandleTable &table = Handles();
    std::lock_guard<std::mutex> hold(table.lock);
    const auto found = table.live.find(key);
    if (found == table.live.end())
        return ERROR_INVALID_HANDLE;
    *ref = *found->second;
    return ERROR_SUCCESS;
}

HKEY AddHandle(KeyRef ref) {
    auto owned = std::make_shared<const KeyRef>(std::move(ref));
    // The object's address is a handle value no other live key has.
    HKEY handle = reinterpret_cast<HKEY>(const_cast<KeyRef *>(owned.get()));
    HandleTable &table = Handles();
    std::lock_guard<std::mutex> hold(table.lock);
    table.live.emplace(handle, std::move(owned));
    return handle;
}

// The rights a handle gets for `desired`, generic rights mapped as for keys.
REGSAM Granted(REGSAM desired) {
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED))
        return KEY_ALL_ACCESS;
    REGSAM granted = desired & KEY_ALL_ACCESS;
    if (desired & GENERIC_READ)
        granted |= KEY_READ;
    if (desired & GENERIC_WRITE)
        granted |= KEY_WRITE;
    return granted;
}

// The fault gate of a registry call: Windows reports the registry's failures by
// result only, so a fault leaves the thread's last error as it was too.
bool Gate(Fn fn, LONG *result) {
    const DWORD saved = GetLastError();
    if (fault::Enter(fn))
        return true;
    *result = static_cast<LONG>(GetLastError());
    SetLastError(saved);
    return false;
}

// Resolves `key` and checks that it carries the rights `needed`.
DWORD CheckKey(HKEY key, REGSAM needed, KeyRef *ref) {
    if (const DWORD error = Resolve(key, ref); error != ERROR_SUCCESS)
        return error;
    return (ref->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The start of every call on an existing key: the fault gate, the key and its
// rights, and (when `c` is given) its node opened for reading.
LONG Begin(Fn fn, HKEY key, REGSAM needed, KeyRef *ref, db::Connection *c = nullptr) {
    LONG result = ERROR_SUCCESS;
    if (!Gate(fn, &result))
        return result;
    DWORD error = CheckKey(key, needed, ref);
    if (error == ERROR_SUCCESS && c != nullptr && !ref->agent)
        error = c->Open(ref->root);
    return static_cast<LONG>(error);
}

std::string ValueName(LPCSTR name) { return name ? std::string(name) : std::string(); }

// A value's type, stored size and data (null when only the size is known).
struct Stored {
    DWORD type = 0;
    DWORD size = 0;
    const uint8_t *bytes = nullptr;
};

Stored Of(const Value &value) {
    return Stored{value.type, static_cast<DWORD>(value.data.size()), value.data.data()};
}

Stored Of(const remote::RemoteValue &value) {
    return Stored{value.type, value.size, value.whole ? value.data.data() : nullptr};
}

// Writes a value's type and data under the buffer rules of RegQueryValueExA and
// RegEnumValueA (data null: size only; too small: ERROR_MORE_DATA). A remote
// value above the reply's bound can be sized but not read: ERROR_NOT_SUPPORTED.
DWORD StoreValue(const Stored &value, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (data != nullptr && size == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (type)
        *type = value.type;
    if (size == nullptr)
        return ERROR_SUCCESS;
    const DWORD room = *size;
    *size = value.size;
    if (data == nullptr)
        return ERROR_SUCCESS;
    if (value.size > room)
        return ERROR_MORE_DATA;
    if (value.size != 0 && value.bytes == nullptr)
        return ERROR_NOT_SUPPORTED;
    if (value.size != 0)
        std::memcpy(data, value.bytes, value.size);
    return ERROR_SUCCESS;
}

// The key `path` under a key of another node, as a new handle with read rights only.
LONG OpenRemoteSubkey(const KeyRef &parent, LPCSTR path, REGSAM desired, PHKEY result) {
    std::vector<std::string> names;
    if (const DWORD error = SplitKeyPath(path, &names); error != ERROR_SUCCESS)
        return static_cast<LONG>(error);
    uint32_t opened = 0;
    if (const DWORD error = remote::OpenKey(*parent.agent, parent.remote, path ? path : "", &opened);
        error != ERROR_SUCCESS)
        return static_cast<LONG>(error);
    *result = AddHandle(KeyRef{"", 0, Granted(desired) & kRemoteRights, parent.agent, opened});
    return ERROR_SUCCESS;
}

// Opens or makes the key `path` under `key` and gives it a handle.
LONG OpenSubkey(HKEY key, LPCSTR path, REGSAM desired, bool make, PHKEY result,
                LPDWORD disposition) {
    KeyRef parent;
    std::vector<std::string> names;
    DWORD error = Resolve(key, &parent);
    if (error == ERROR_SUCCESS && parent.agent)
        return make ? ERROR_ACCESS_DENIED : OpenRemoteSubkey(parent, path, desired, result);
    if (error == ERROR_SUCCESS)
        error = SplitKeyPath(path, &names);
    KeyId found = 0;
    bool created = false;
    if (error == ERROR_SUCCESS && make) {
        error = db::ChangeNodeAt(parent.root, [&](db::Connection &c) {
            return MakeKey(c, parent.key, names, &found, &created);
        });
    } else if (error == ERROR_SUCCESS) {
        db::Connection c;
        error = c.Open(parent.root);
        if (error == ERROR_SUCCESS)
            error = FindKey(c, parent.key, names, &found);
    }
    if (error != ERROR_SUCCESS)
        return static_cast<LONG>(error);
    *result = AddHandle(KeyRef{parent.root, found, Granted(desired), nullptr, 0});
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

} // namespace
} // namespace tobjplat::reg

using tobjplat::fault::Fn;
namespace reg = tobjplat::reg;
namespace db = tobjplat::db;

LONG WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    LONG result = ERROR_SUCCESS;
    if (!reg::Gate(Fn::RegOpenKeyA, &result))
        return result;
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    return reg::OpenSubkey(hKey, lpSubKey, KEY_ALL_ACCESS, false, phkResult, nullptr);
}

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult) {
    LONG result = ERROR_SUCCESS;
    if (!reg::Gate(Fn::RegOpenKeyExA, &result))
        return result;
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (ulOptions != 0)
        return ERROR_INVALID_PARAMETER;
    return reg::OpenSubkey(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                            DWORD dwOptions, REGSAM samDesired,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition) {
    (void)lpClass;
    (void)lpSecurityAttributes;
    LONG result = ERROR_SUCCESS;
    if (!reg::Gate(Fn::RegCreateKeyExA, &result))
        return result;
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (Reserved != 0 || dwOptions != REG_OPTION_NON_VOLATILE || lpSubKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    return reg::OpenSubkey(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LONG WINAPI RegCloseKey(HKEY hKey) {
    LONG result = ERROR_SUCCESS;
    if (!reg::Gate(Fn::RegCloseKey, &result))
        return result;
    if (reg::PredefinedKey(hKey) != 0)
        return ERROR_SUCCESS;
    std::shared_ptr<const reg::KeyRef> closed;
    {
        reg::HandleTable &table = reg::Handles();
        std::lock_guard<std::mutex> hold(table.lock);
        const auto found = table.live.find(hKey);
        if (found == table.live.end())
            return ERROR_INVALID_HANDLE;
        closed = std::move(found->second);
        table.live.erase(found);
    }
    // The agent frees its key too; the connection stays kept for a while.
    if (closed->agent && closed->remote != 0)
        return static_cast<LONG>(reg::remote::CloseKey(*closed->agent, closed->remote));
    return ERROR_SUCCESS;
}

LONG WINAPI RegConnectRegistryA(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
    LONG result = ERROR_SUCCESS;
    if (!reg::Gate(Fn::RegConnectRegistryA, &result))
        return result;
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (reg::PredefinedKey(hKey) == 0)
        return ERROR_INVALID_HANDLE;
    // No machine name is this machine: the predefined key itself.
    if (lpMachineName == nullptr || *lpMachineName == '\0') {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    // An agent serves its node's HKEY_LOCAL_MACHINE only.
    if (hKey != HKEY_LOCAL_MACHINE)
        return ERROR_ACCESS_DENIED;
    std::shared_ptr<tobjplat::net::AgentConnection> agent;
    if (const DWORD error = tobjplat::remote::ConnectAgent(lpMachineName, tobjplat::remote::Use::Shared, &agent);
        error != ERROR_SUCCESS)
        return static_cast<LONG>(error);
    *phkResult = reg::AddHandle(reg::KeyRef{"", 0, reg::kRemoteRights, std::move(agent), 0});
    return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
    reg::KeyRef key;
    db::Connection c;
    if (const LONG error = reg::Begin(Fn::RegQueryValueExA, hKey, KEY_QUERY_VALUE, &key, &c);
        error != ERROR_SUCCESS)
        return error;
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
        return ERROR_INVALID_PARAMETER;
    if (key.agent) {
        reg::remote::RemoteValue value;
        if (const DWORD error = reg::remote::QueryValue(*key.agent, key.remote,
                                                        reg::ValueName(lpValueName), &value);
            error != ERROR_SUCCESS)
            return static_cast<LONG>(error);
        return static_cast<LONG>(reg::StoreValue(reg::Of(value), lpType, lpData, lpcbData));
    }
    reg::Value value;
    if (const DWORD error = reg::GetValue(c, key.key, reg::ValueName(lpValueName), &value);
        error != ERROR_SUCCESS)
        return static_cast<LONG>(error);
    return static_cast<LONG>(reg::StoreValue(reg::Of(value), lpType, lpData, lpcbData));
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                           const BYTE *lpData, DWORD cbData) {
    (void)Reserved;
    reg::KeyRef key;
    if (const LONG error = reg::Begin(Fn::RegSetValueExA, hKey, KEY_SET_VALUE, &key);
        error != ERROR_SUCCESS)
        return error;
    if (lpData == nullptr && cbData != 0)
        return ERROR_INVALID_PARAMETER;
    const std::vector<uint8_t> data(lpData, lpData + (lpData ? cbData : 0));
    return static_cast<LONG>(db::ChangeNodeAt(key.root, [&](db::Connection &tx) {
        return reg::SetValue(tx, key.key, reg::ValueName(lpValueName), dwType, data);
    }));
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                          LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    reg::KeyRef key;
    db::Connection c;
    if (const LONG error = reg::Begin(Fn::RegEnumValueA, hKey, KEY_QUERY_VALUE, &key, &c);
        error != ERROR_SUCCESS)
        return error;
    if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
        (lpData != nullptr && lpcbData == nullptr))
        return ERROR_INVALID_PARAMETER;
    std::string name;
    reg::Stored stored;
    reg::Value local;
    reg::remote::RemoteValue remote;
    if (key.agent) {
        if (const DWORD error = reg::remote::EnumValue(*key.agent, key.remote, dwIndex, &remote);
            error != ERROR_SUCCESS)
            return static_cast<LONG>(error);
        name = remote.name;
        stored = reg::Of(remote);
    } else {
        if (const DWORD error = reg::ValueAt(c, key.key, dwIndex, &local); error != ERROR_SUCCESS)
            return static_cast<LONG>(error);
        name = local.name;
        stored = reg::Of(local);
    }
    const DWORD room = *lpcchValueName;
    *lpcchValueName = static_cast<DWORD>(name.size());
    const DWORD error = reg::StoreValue(stored, lpType, lpData, lpcbData);
    if (name.size() >= room)
        return ERROR_MORE_DATA;
    std::memcpy(lpValueName, name.c_str(), name.size() + 1);
    return static_cast<LONG>(error);
}

LONG WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    reg::KeyRef key;
    db::Connection c;
    if (const LONG error = reg::Begin(Fn::RegEnumKeyA, hKey, KEY_ENUMERATE_SUB_KEYS, &key, &c);
        error != ERROR_SUCCESS)
        return error;
    if (lpName == nullptr)
        return ERROR_INVALID_PARAMETER;
    // The agents serve the reads of values only.
    if (key.agent)
        return ERROR_NOT_SUPPORTED;
    std::string name;
    if (const DWORD error = reg::SubkeyAt(c, key.key, dwIndex, &name); error != ERROR_SUCCESS)
        return static_cast<LONG>(error);
    if (name.size() >= cchName)
        return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    return ERROR_SUCCESS;
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    reg::KeyRef key;
    if (const LONG error = reg::Begin(Fn::RegDeleteValueA, hKey, KEY_SET_VALUE, &key);
        error != ERROR_SUCCESS)
        return error;
    return static_cast<LONG>(db::ChangeNodeAt(key.root, [&](db::Connection &tx) {
        return reg::DeleteValue(tx, key.key, reg::ValueName(lpValueName));
    }));
}
