/*
 * Link management under Wine: the defined-device list through tobjlib.dll's
 * exports, and the link primitives and the registry value list of the DOS
 * Devices key through the library's static core, linked into this program (they
 * are internal to the library). C++, because the internal operations have C++
 * linkage.
 *
 * What Wine's DOS device table does faithfully, and so what is tested here: a
 * name without a target is defined, QueryDosDeviceA gives its one target, and
 * removing the name's mapping to that target undefines it, with
 * ERROR_FILE_NOT_FOUND once it is gone. What Wine does otherwise, and so what is
 * tested on the Linux platform layer only:
 *  - it keeps one target per name: defining a name that has one fails with
 *    ERROR_PATH_NOT_FOUND, so targets are never stacked;
 *  - it removes a name's mapping whatever target the removal names, so "only
 *    the exact mapping" can't be shown, and RemoveDriveLetters would take C:
 *    and Z: from the prefix: it is not run here;
 *  - its DefineDosDeviceW builds "\DosDevices\<name>" in a buffer of 15
 *    characters on the stack, so a name of more than 2 characters overruns it
 *    and the process dies: only names of 2 characters are defined here.
 */
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "links/links_private.h"
#include "wine_kit.h"
#include "wine_registry.h"

namespace {

struct {
    HMODULE module;
    __typeof__(&GetListOfDefinedDevices) GetListOfDefinedDevices;
    __typeof__(&ReleaseListOfDevices) ReleaseListOfDevices;
} lib;

constexpr char kPath[] = "\\Device\\Harddisk0\\Partition1";
constexpr char kPathOtherCase[] = "\\DEVICE\\HARDDISK0\\partition1";
constexpr char kOtherPath[] = "\\Device\\Harddisk3\\Partition2";
constexpr char kTestValue[] = "TobjWineTestValue";

// A drive-letter name that Wine's table does not define, so that the cases
// can define it (Wine handles names of 2 characters only, see above).
char g_freeName[3];

using Strings = std::vector<std::string>;

// The strings of a name list of `stored` bytes.
Strings ListStrings(const char *list, DWORD stored) {
    Strings strings;
    for (const char *text = list; text < list + stored && *text != '\0';
         text += strlen(text) + 1)
        strings.emplace_back(text);
    return strings;
}

// The targets that QueryDosDeviceA gives for `name`; *error its failure code.
Strings Targets(const char *name, DWORD *error = nullptr) {
    static char block[1 << 16];
    const DWORD stored = QueryDosDeviceA(name, block, sizeof block);
    if (error != nullptr)
        *error = stored == 0 ? GetLastError() : ERROR_SUCCESS;
    return ListStrings(block, stored);
}

bool IsFree(const char *name) {
    DWORD error = 0;
    return Targets(name, &error).empty() && error == ERROR_FILE_NOT_FOUND;
}

// The bytes of a name list, its closing empty string included.
size_t ListBytes(const char *list) {
    size_t bytes = 0;
    while (list[bytes] != '\0')
        bytes += strlen(list + bytes) + 1;
    return bytes + 1;
}

std::string Joined(const Strings &strings) {
    std::string text;
    for (const std::string &s : strings)
        text += "[" + s + "]";
    return text;
}

void ExpectTargets(const char *name, const Strings &expected, const char *what) {
    DWORD error = 0;
    const Strings targets = Targets(name, &error);
    KIT_CHECK(targets == expected, "%s: %s has the targets %s (error %lu), not %s", what, name,
              Joined(targets).c_str(), error, Joined(expected).c_str());
    if (expected.empty())
        KIT_CHECK(error == ERROR_FILE_NOT_FOUND, "%s: %s gives %lu, not ERROR_FILE_NOT_FOUND", what,
                  name, error);
}

// Undefines the free name whatever it was given (Wine removes its mapping
// whatever target is named).
void Undefine() {
    while (DefineDosDeviceA(kRemoveExact, g_freeName, kPath))
        continue;
}

// One record of the defined-device list as the system's answers make it.
struct Device {
    std::string name;
    Strings targets;  // all of them
    Strings matching; // those with the hard-disk prefix
    bool driveLetter;
};

bool IsHarddisk(const std::string &target) {
    static const char kPrefix[] = "\\device\\harddisk";
    return target.size() >= 16 && _strnicmp(target.c_str(), kPrefix, 16) == 0;
}

// A letter, then a colon or the name's end after one more character.
bool IsDriveLetter(const std::string &name) {
    const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
    return letter && (name.size() == 2 || (name.size() > 1 && name[1] == ':'));
}

std::vector<Device> SystemsDevices() {
    std::vector<Device> devices;
    for (const std::string &name : Targets(nullptr)) {
        Device device{name, Targets(name.c_str()), {}, IsDriveLetter(name)};
        for (const std::string &target : device.targets)
            if (IsHarddisk(target))
                device.matching.push_back(target);
        if (!device.matching.empty())
            devices.push_back(device);
    }
    return devices;
}

void ExpectDevice(const DOSDEVICE *got, const Device &expected, const char *names) {
    const char *name = expected.name.c_str();
    KIT_CHECK(got->pszName != nullptr && got->pszName >= names &&
                  got->pszName < names + ListBytes(names) && expected.name == got->pszName,
              "%s: the record's name is not the name block's %s", name, name);
    KIT_CHECK(got->nTargets == expected.matching.size(), "%s: %lu targets, not %u", name,
              got->nTargets, static_cast<unsigned>(expected.matching.size()));
    KIT_CHECK((got->bDriveLetter != 0) == expected.driveLetter, "%s: bDriveLetter %lu", name,
              got->bDriveLetter);
    const size_t targetBytes = ListBytes(got->pTargetBuffer);
    const Strings all = ListStrings(got->pTargetBuffer, static_cast<DWORD>(targetBytes));
    KIT_CHECK(all == expected.targets, "%s: the target block holds %s, not %s", name,
              Joined(all).c_str(), Joined(expected.targets).c_str());
    Strings matching;
    for (DWORD i = 0; i < got->nTargets && i < expected.matching.size(); ++i) {
        const char *target = got->apszTargets[i];
        KIT_CHECK(target >= got->pTargetBuffer && target < got->pTargetBuffer + targetBytes,
                  "%s: target %lu does not point into the target block", name, i);
        matching.emplace_back(target);
    }
    KIT_CHECK(matching == expected.matching, "%s: the matching targets are %s, not %s", name,
              Joined(matching).c_str(), Joined(expected.matching).c_str());
}

// The list is the system's answer: every name with a hard-disk target, in the
// system's order, with those targets. The test's own name stands in it.
void DefinedDeviceListIsTheSystemsAnswer() {
    KIT_CHECK(DefineDosDeviceA(kDefineRaw, g_freeName, kPath), "can't define %s: %lu", g_freeName,
              GetLastError());
    const std::vector<Device> expected = SystemsDevices();
    bool ownListed = false;
    for (const Device &device : expected) {
        printf("system: %s -> %s\n", device.name.c_str(), Joined(device.targets).c_str());
        ownListed = ownListed || (device.name == g_freeName && device.matching == Strings{kPath} &&
                                  device.driveLetter);
    }
    KIT_CHECK(ownListed, "the system does not list %s -> %s", g_freeName, kPath);

    KitLogSpan span;
    KitSpanBegin(&span);
    DOSDEVICE *list = lib.GetListOfDefinedDevices();
    KitSpanEnd(&span, GetCurrentThreadId());
    KIT_CHECK(span.count == 0, "the listing logged %d messages", span.count);
    KIT_CHECK(list != nullptr && list->pNameBuffer != nullptr, "no list, or no name block");
    if (list != nullptr && list->pNameBuffer != nullptr) {
        size_t count = 0;
        for (const DOSDEVICE *device = list; device != nullptr;
             device = device->pNextDevice, ++count) {
            if (count < expected.size())
                ExpectDevice(device, expected[count], list->pNameBuffer);
            KIT_CHECK(device == list || device->pNameBuffer == nullptr,
                      "a record after the first has a name block");
        }
        KIT_CHECK(count == expected.size(), "%u records, not %u", static_cast<unsigned>(count),
                  static_cast<unsigned>(expected.size()));
    }
    lib.ReleaseListOfDevices(list);
    Undefine();
}

void ReleaseListOfDevicesOfNullDoesNothing() {
    KitExpectNoTrace([] { lib.ReleaseListOfDevices(nullptr); }, "ReleaseListOfDevices(NULL)");
}

// DefineLink on a name without a target, with the device path already (in
// another case of letters), or with another target (Wine's only one).
void DefineLinkEndsWithTheDevicePathAlone() {
    const struct {
        const char *what;
        const char *before; // the name's target first, or null
        const char *path;
        bool logs;
        const char *after;
    } kCases[] = {
        {"undefined name", nullptr, kPath, true, kPath},
        {"same path in another case", kPath, kPathOtherCase, false, kPath},
        {"another target", kOtherPath, kPath, true, kPath},
    };
    for (const auto &c : kCases) {
        Undefine();
        if (c.before != nullptr)
            KIT_CHECK(DefineDosDeviceA(kDefineRaw, g_freeName, c.before), "%s: can't define %s",
                      c.what, g_freeName);
        KitTexts expected = {};
        if (c.logs)
            KitAddText(&expected, "Created Link:%s Device:%s\n", g_freeName, c.path);
        KitLogSpan span;
        KitSpanBegin(&span);
        const int result = DefineLink(g_freeName, c.path);
        KitSpanEnd(&span, GetCurrentThreadId());
        KIT_CHECK(result == 1, "%s: DefineLink gave %d", c.what, result);
        KitExpectTexts(span.entries, span.count, expected.pointers, expected.count, c.what);
        ExpectTargets(g_freeName, Strings{c.after}, c.what);
    }
    Undefine();
}

// RemoveLink ends at ERROR_FILE_NOT_FOUND, with a line for each removal.
void RemoveLinkLeavesTheNameUndefined() {
    const struct {
        const char *what;
        bool defined;
    } kCases[] = {{"defined name", true}, {"undefined name", false}};
    for (const auto &c : kCases) {
        Undefine();
        if (c.defined)
            KIT_CHECK(DefineDosDeviceA(kDefineRaw, g_freeName, kPath), "%s: can't define %s",
                      c.what, g_freeName);
        KitTexts expected = {};
        if (c.defined)
            KitAddText(&expected, "Deleted Link: %s Device:%s\n", g_freeName, kPath);
        KitLogSpan span;
        KitSpanBegin(&span);
        const int result = RemoveLink(g_freeName, kPath);
        KitSpanEnd(&span, GetCurrentThreadId());
        KIT_CHECK(result != 0, "%s: RemoveLink gave 0", c.what);
        KitExpectTexts(span.entries, span.count, expected.pointers, expected.count, c.what);
        ExpectTargets(g_freeName, Strings{}, c.what);
    }
}

// The values of the DOS Devices key as the system enumerates them: name and
// data, the data up to its first NUL. Empty when the key can't be opened.
struct RegValue {
    std::string name;
    std::string data;
    bool fits; // name and data fit 99 bytes
    bool operator==(const RegValue &) const = default;
};

std::vector<RegValue> SystemsValues() {
    std::vector<RegValue> values;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDosDevicesKey, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return values;
    for (DWORD index = 0;; ++index) {
        char name[1024] = {};
        char data[4096] = {};
        DWORD nameSize = sizeof name - 1;
        DWORD dataSize = sizeof data - 1;
        const LONG result = RegEnumValueA(key, index, name, &nameSize, nullptr, nullptr,
                                          reinterpret_cast<BYTE *>(data), &dataSize);
        if (result != ERROR_SUCCESS) {
            KIT_CHECK(result == ERROR_NO_MORE_ITEMS, "value %lu can't be read: %ld", index, result);
            break;
        }
        values.push_back({name, data, nameSize < kRegDosDeviceTextSize - 1 &&
                                          dataSize <= kRegDosDeviceTextSize - 1});
    }
    RegCloseKey(key);
    return values;
}

std::vector<RegValue> LibrarysValues(const REGDOSDEVICE *list) {
    std::vector<RegValue> values;
    for (; list != nullptr; list = list->pNextValue)
        values.push_back({list->szValueName, list->szTarget, true});
    return values;
}

// The list is every value of the key, in the system's order, with the data;
// one value whose name or data does not fit 99 bytes empties it.
void RegistryDosDevicesAreTheKeysValues() {
    const std::string fits98(98, 'x');
    const std::string name98 =
        std::string(kTestValue) + std::string(98 - sizeof kTestValue + 1, 'n');
    const struct {
        const char *what;
        std::string name;
        std::string data; // written with its NUL
        bool listed;
    } kCases[] = {
        {"a device path", kTestValue, kPath, true},
        {"data of 99 bytes", kTestValue, fits98, true},
        {"data of 100 bytes", kTestValue, fits98 + "y", false},
        {"a name of 98 characters", name98, kPath, true},
        {"a name of 99 characters", name98 + "n", kPath, false},
    };
    for (const auto &c : kCases) {
        KitSavedValue other;
        KitSaveValue(&other, kDosDevicesKey, c.name.c_str());
        KitSetValue(kDosDevicesKey, c.name.c_str(), REG_SZ, c.data.c_str(),
                    static_cast<DWORD>(c.data.size() + 1));
        const std::vector<RegValue> expected = SystemsValues();
        bool allFit = true;
        bool own = false;
        for (const RegValue &value : expected) {
            allFit = allFit && value.fits;
            own = own || (value.name == c.name && value.data == c.data);
        }
        KIT_CHECK(own, "%s: the system does not list the value", c.what);
        KIT_CHECK(allFit == c.listed, "%s: the values %s fit 99 bytes", c.what,
                  allFit ? "all" : "don't all");

        REGDOSDEVICE *list = GetRegistryDosDevices();
        if (c.listed)
            KIT_CHECK(LibrarysValues(list) == expected,
                      "%s: the list differs from the key's %u values", c.what,
                      static_cast<unsigned>(expected.size()));
        else
            KIT_CHECK(list == nullptr, "%s: a list", c.what);
        KIT_CHECK(FreeRegistryDosDevices(list) == nullptr, "the release gave a list");
        KitRestoreValue(&other);
    }
}

// The test's value is deleted, and one that is absent counts as deleted.
void DeleteRegistryDosDeviceRemovesTheValue() {
    KitSavedValue saved;
    KitSaveValue(&saved, kDosDevicesKey, kTestValue);
    KitSetValue(kDosDevicesKey, kTestValue, REG_SZ, kPath, sizeof kPath);
    char data[256];
    for (int round = 1; round <= 2; ++round) {
        const int result = DeleteRegistryDosDevice(kTestValue);
        KIT_CHECK(result == 1, "deletion %d gave %d", round, result);
        KIT_CHECK(KitGetValue(kDosDevicesKey, kTestValue, data, sizeof data) == -1,
                  "deletion %d left the value", round);
    }
    KitRestoreValue(&saved);
}

// Wine's prefix has no DOS Devices key: its absence gives no list and no
// deletion. (A prefix that has one shows this on the Linux layer only.)
void MissingDosDevicesKeyGivesNoListAndNoDeletion() {
    if (KitKeyExists(kDosDevicesKey)) {
        printf("system: the prefix has the DOS Devices key; its absence is shown on Linux\n");
        return;
    }
    KIT_CHECK(GetRegistryDosDevices() == nullptr, "a list without the key");
    KIT_CHECK(DeleteRegistryDosDevice(kTestValue) == 0, "a deletion without the key");
    KIT_CHECK(!KitKeyExists(kDosDevicesKey), "the key was made");
}

bool FindFreeName() {
    for (char letter = 'Q'; letter <= 'Y'; ++letter) {
        snprintf(g_freeName, sizeof g_freeName, "%c:", letter);
        if (IsFree(g_freeName))
            return true;
    }
    KIT_CHECK(false, "every drive letter from Q: to Y: is defined");
    return false;
}

} // namespace

int main() {
    lib.module = KitLoadLibrary("tobjlib.dll");
    if (lib.module == nullptr)
        return KitFinish();
    lib.GetListOfDefinedDevices = KIT_BIND(lib.module, GetListOfDefinedDevices);
    lib.ReleaseListOfDevices = KIT_BIND(lib.module, ReleaseListOfDevices);
    if (KitFailures() != 0 || !FindFreeName())
        return KitFinish();

    KitRun("DefinedDeviceListIsTheSystemsAnswer", DefinedDeviceListIsTheSystemsAnswer);
    KitRun("ReleaseListOfDevicesOfNullDoesNothing", ReleaseListOfDevicesOfNullDoesNothing);
    KitRun("DefineLinkEndsWithTheDevicePathAlone", DefineLinkEndsWithTheDevicePathAlone);
    KitRun("RemoveLinkLeavesTheNameUndefined", RemoveLinkLeavesTheNameUndefined);
    KitRun("MissingDosDevicesKeyGivesNoListAndNoDeletion",
           MissingDosDevicesKeyGivesNoListAndNoDeletion);
    KitRun("RegistryDosDevicesAreTheKeysValues", RegistryDosDevicesAreTheKeysValues);
    KitRun("DeleteRegistryDosDeviceRemovesTheValue", DeleteRegistryDosDeviceRemovesTheValue);
    FreeLibrary(lib.module);
    return KitFinish();
}
