// The registry readers and the cluster manager binding of the library's core,
// under Wine: values that the test writes into the prefix's registry (the
// Linux tests' table of value types, registry_value_cases.h), the
// stand-in DLLs bound by ordinal (sixteen, fifteen, a missing file), and the
// error mode put back.
//
// Usage: tobjlib_cluster_wine_test
#include <stdio.h>
#include <string.h>

#include <windows.h>

#include <string>

#include "cluster/cluster_private.h"
#include "registry_value_cases.h"
#include "support/registry_reader.h"

extern "C" {
#include "wine_kit.h"
}

namespace {

// The key lies under HKEY_LOCAL_MACHINE, and SetValue makes it at the first write. The tests count
// on a value named "Absent" and a sibling key named "Nowhere" not existing, so nothing here may
// create them.
constexpr char kTestKey[] = "SOFTWARE\\tobjtest\\Wine";

// Creates the key or opens an existing one, then stores exactly data.size() bytes. No terminating
// zero is added: a caller that wants one stored must put it into data, which lets the cases write
// text with and without it.
void SetValue(const char *key, const char *name, DWORD type, const std::string &data) {
    HKEY handle = nullptr;
    LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    KIT_CHECK(error == ERROR_SUCCESS, "RegCreateKeyExA(%s) gave %ld", key, error);
    // The check above only records the failure, so without this return the code below would write
    // through a null handle.
    if (error != ERROR_SUCCESS)
        return;
    error = RegSetValueExA(handle, name, 0, type, reinterpret_cast<const BYTE *>(data.data()),
                           DWORD(data.size()));
    KIT_CHECK(error == ERROR_SUCCESS, "RegSetValueExA(%s) gave %ld", name, error);
    RegCloseKey(handle);
}

// A key or value that is already absent is not reported, since the caller only needs the value
// gone.
void DeleteValue(const char *key, const char *name) {
    HKEY handle = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, key, &handle) == ERROR_SUCCESS) {
        RegDeleteValueA(handle, name);
        RegCloseKey(handle);
    }
}

// Callers append a DLL name directly, so the text must end in a path separator.
std::string Folder() {
    char folder[MAX_PATH] = {};
    KitProgramFolder(folder);
    return folder;
}

// Writes each case of the shared table and reads it back through the full reader, comparing the
// result code, kind, expand flag, length and bytes. Every case must read as kRegOk.
void ReadersGiveEachKindOfAValueWrittenIntoTheRegistry() {
    for (const regtest::ValueCase &c : regtest::ValueCases()) {
        SetValue(kTestKey, c.name, c.type, c.data);
        char buffer[kRegistryValueBufferSize];
        // The non-zero fill makes the terminator check below meaningful: a zero at buffer[length]
        // must then have been put there during the read.
        memset(buffer, 0x5a, sizeof buffer);
        DWORD kind = 99, length = 99, expand = 99;
        // The root's name is in mixed case on purpose, to show that its case does not matter.
        const int result = ReadRegistryValue("hkey_Local_Machine", kTestKey, c.name, buffer, &kind,
                                             &length, &expand, nullptr);
        KIT_CHECK(result == kRegOk, "%s: result %d", c.name, result);
        KIT_CHECK(kind == c.kind && expand == c.expand, "%s: kind %lu expand %lu", c.name, kind,
                  expand);
        KIT_CHECK(length == c.data.size(), "%s: length %lu", c.name, length);
        // memcmp rather than strcmp, because the data may hold zero bytes and need not end in one.
        KIT_CHECK(memcmp(buffer, c.data.data(), c.data.size()) == 0, "%s: data differs", c.name);
        if (c.kind == kRegKindText)
            KIT_CHECK(buffer[length] == '\0', "%s: no zero behind the data", c.name);
    }
}

void ReadersGiveTheirResultCodesOnWindows() {
    SetValue(kTestKey, "Over", REG_SZ, std::string(1025, 'o'));
    // The count of 10 covers the nine characters and the zero; without it the string constructor
    // would stop before the zero.
    SetValue(kTestKey, "Path", REG_SZ, std::string("C:\\cm.dll\0", 10));
    SetValue(kTestKey, "Long", REG_SZ, std::string(257, 'p'));
    char buffer[kRegistryValueBufferSize];
    DWORD kind = 99, length = 99, expand = 99;
    // Each row differs in one argument from a read of "Path" that would succeed, so its code can
    // be put down to that argument. The abbreviation "HKLM", for example, is refused although the
    // key and value exist.
    const struct {
        const char *root;
        const char *key;
        const char *value;
        const char *machine;
        int result;
    } cases[] = {
        {"HKLM", kTestKey, "Path", nullptr, kRegUnknownRoot},
        {"HKEY_LOCAL_MACHINE", kTestKey, "Over", nullptr, kRegOtherError},
        {"HKEY_LOCAL_MACHINE", kTestKey, "Absent", nullptr, kRegNotFound},
        {"HKEY_LOCAL_MACHINE", "SOFTWARE\\tobjtest\\Nowhere", "Path", nullptr, kRegNotFound},
        {"HKEY_LOCAL_MACHINE", kTestKey, "Path", "\\\\tobj-no-such-node", kRegNoConnection},
    };
    for (const auto &c : cases) {
        const int result =
            ReadRegistryValue(c.root, c.key, c.value, buffer, &kind, &length, &expand, c.machine);
        KIT_CHECK(result == c.result, "%s %s: result %d, not %d", c.root, c.value, result, c.result);
    }
    // This reader reports success as 0, while ReadLocalMachineValue below reports it as 1.
    KIT_CHECK(ReadRegistryString("Hkey_Local_Machine", kTestKey, "Path", buffer, nullptr) == 0 &&
                  strcmp(buffer, "C:\\cm.dll") == 0,
              "the short form read \"%s\"", buffer);

    char value[kLocalMachineValueSize];
    // The 77 shows that a successful read leaves the error alone. That read has to come first,
    // because the failing reads after it overwrite the value.
    DWORD error = 77;
    KIT_CHECK(ReadLocalMachineValue(kTestKey, "Path", value, &error) == 1 && error == 77,
              "the simple reader failed with %lu", error);
    KIT_CHECK(ReadLocalMachineValue(kTestKey, "Long", value, &error) == 0 &&
                  error == ERROR_MORE_DATA,
              "a 257-byte value gave error %lu", error);
    KIT_CHECK(ReadLocalMachineValue(kTestKey, "Absent", value, &error) == 0 &&
                  error == ERROR_FILE_NOT_FOUND,
              "a missing value gave error %lu", error);
}

struct Outcome {
    int result;
    DWORD status;
};

// LoadClusterManager with CMDLL set to `path` (null: no value), the error
// mode checked around it; a bound library is called and unbound.
Outcome Load(const std::string *path) {
    // Each call sets up the value afresh, so a path left by the previous case can't be found by
    // the case that needs none.
    if (path != nullptr)
        SetValue(kClusterManagerKey, kClusterManagerValue, REG_SZ, *path + '\0');
    else
        DeleteValue(kClusterManagerKey, kClusterManagerValue);
    CMFUNCENTRY table[CM_ORDINAL_COUNT];
    CMBINDING binding;
    InitClusterManagerTable(table, &binding);
    char buffer[kClusterManagerPathSize];
    // A start value that no case expects, so a status of 0 on success must have been written by
    // the load.
    DWORD status = 0xffff;
    const UINT before = SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
    // SetErrorMode returns the mode it replaces. The call after the load therefore both reads the
    // mode that the load left behind and puts the caller's own mode back.
    const UINT start = SetErrorMode(before);
    const int result = LoadClusterManager(buffer, &binding, &status);
    const UINT after = SetErrorMode(start);
    KIT_CHECK(after == before, "the error mode is %u after the load, not %u", after, before);
    if (result == 1) {
        for (DWORD n = 1; n <= CM_ORDINAL_COUNT; ++n) {
            const int got = ClusterManagerCall<int(__cdecl *)(void)>(&binding, n)();
            KIT_CHECK(got == int(n), "ordinal %lu gave %d", n, got);
        }
        KIT_CHECK(binding.pszPath != nullptr && *path == binding.pszPath, "the path copy differs");
        UnbindClusterManager(&binding);
    } else {
        // A failed load must leave nothing to release, which is why this branch does not unbind.
        KIT_CHECK(binding.hModule == nullptr && binding.pszPath == nullptr,
                  "a failed binding holds a module or a path");
    }
    return Outcome{result, status};
}

void TheBindingFindsLoadsAndBindsByOrdinal() {
    const std::string sixteen = Folder() + "tobjcm_stand_in.dll";
    const std::string fifteen = Folder() + "tobjcm_fifteen.dll";
    const std::string missing = Folder() + "tobjcm_missing.dll";
    const std::string tooLong = "C:\\" + std::string(253, 'p') + ".dll"; // 257 with the zero
    // The failing rows end at different steps: reading the value gives a system error code, while
    // loading the DLL and looking up its ordinals give the kBind codes.
    const struct {
        const char *what;
        const std::string *path;
        int result;
        DWORD status;
    } cases[] = {
        {"sixteen ordinals without names", &sixteen, 1, 0},
        {"fifteen ordinals", &fifteen, 0, kBindOrdinalMissing},
        {"a missing file", &missing, 0, kBindLoadFailed},
        {"a path of 257 bytes", &tooLong, 0, ERROR_MORE_DATA},
        {"no CMDLL value", nullptr, 0, ERROR_FILE_NOT_FOUND},
    };
    for (const auto &c : cases) {
        const Outcome outcome = Load(c.path);
        KIT_CHECK(outcome.result == c.result && outcome.status == c.status,
                  "%s: result %d status %lu, not %d and %lu", c.what, outcome.result,
                  outcome.status, c.result, c.status);
    }
    // The fifteen-ordinal DLL was unloaded by its failed binding.
    KIT_CHECK(GetModuleHandleA("tobjcm_fifteen.dll") == nullptr,
              "tobjcm_fifteen.dll is still loaded");
    // GetModuleHandleA takes no reference of its own, so null here means that the unbinding in
    // Load released the last one.
    KIT_CHECK(GetModuleHandleA("tobjcm_stand_in.dll") == nullptr,
              "tobjcm_stand_in.dll is still loaded after its unbinding");
}

} // namespace

int main() {
    KitRun("ReadersGiveEachKindOfAValueWrittenIntoTheRegistry",
           ReadersGiveEachKindOfAValueWrittenIntoTheRegistry);
    KitRun("ReadersGiveTheirResultCodesOnWindows", ReadersGiveTheirResultCodesOnWindows);
    KitRun("TheBindingFindsLoadsAndBindsByOrdinal", TheBindingFindsLoadsAndBindsByOrdinal);
    return KitFinish();
}
