/*
 * Inventory queries and drive-letter suppression under Wine, through
 * tobjlib.dll's exports, on inventories made in memory (Wine's made-up disk
 * gives no drive layout, so no real inventory has slots). DiskKeyUpdate works
 * on an "Information" value that the test writes into SYSTEM\Disk of the prefix
 * and puts back as it was. C++, to share the Linux tests' inventory and disk
 * registry builders and their tables of cases.
 */
#include <stdio.h>
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/disk_registry.h"
#include "reconcile/query_cases.h"
#include "reconcile/reconcile_test_util.h"
#include "tobjlib.h"
#include "wine_kit.h"
#include "wine_registry.h"

namespace {

struct {
    HMODULE module;
    __typeof__(&IsLinkNameInUse) IsLinkNameInUse;
    __typeof__(&UpdateTarvexMap) UpdateTarvexMap;
    __typeof__(&GetDiskNumberFromArg) GetDiskNumberFromArg;
    __typeof__(&DiskKeyUpdate) DiskKeyUpdate;
} lib;

constexpr char kDiskKey[] = "SYSTEM\\Disk";
constexpr char kValue[] = "Information";
constexpr DWORD kSigA = 0x5A5A0001u;
constexpr DWORD kSigB = 0x5A5A0002u;
constexpr int64_t kMiB = 1 << 20;
constexpr char kPath1[] = "\\Device\\Harddisk1\\Partition5";
constexpr char kPath2[] = "\\Device\\Harddisk1\\Partition6";

using Bytes = std::vector<uint8_t>;

// The value as it stands; empty when it is missing.
Bytes Information() {
    static uint8_t data[1 << 16];
    const long size = KitGetValue(kDiskKey, kValue, data, sizeof data);
    return size < 0 ? Bytes{} : Bytes(data, data + size);
}

void SetInformation(const Bytes &bytes) {
    KitSetValue(kDiskKey, kValue, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// One call of DiskKeyUpdate: its result, and the log's messages are `expected`.
int UpdateLogging(DISKINFO *inventory, const std::vector<const char *> &expected,
                  const char *what) {
    KitLogSpan span;
    KitSpanBegin(&span);
    const int result = lib.DiskKeyUpdate(inventory);
    KitSpanEnd(&span, GetCurrentThreadId());
    KitExpectTexts(span.entries, span.count, expected.data(), static_cast<int>(expected.size()),
                   what);
    return result;
}

void DiskKeyUpdateOfNullGivesZero() {
    KitSavedValue saved;
    KitSaveValue(&saved, kDiskKey, kValue);
    const Bytes before = kit::DiskRegistryValue({{kSigA, {{1 * kMiB, kMiB, 'E', 1}}}});
    SetInformation(before);
    KIT_CHECK(UpdateLogging(nullptr, {}, "null inventory") == 0,
              "DiskKeyUpdate(NULL) gave nonzero");
    KIT_CHECK(Information() == before, "the value changed");
    KitRestoreValue(&saved);
}

// Wine's prefix has no SYSTEM\Disk: without the key, and then with the key but
// without the value, the update gives 0 and logs nothing. (A prefix that has the
// key shows its absence on the Linux layer only.)
void MissingKeyOrValueGivesZero() {
    rectest::MadeInventory inventory;
    inventory.AddDisk(kSigA, {{.start = 1 * kMiB, .length = kMiB}});
    if (KitKeyExists(kDiskKey)) {
        printf("system: the prefix has SYSTEM\\Disk; its absence is shown on Linux\n");
    } else {
        KIT_CHECK(UpdateLogging(inventory.first(), {}, "missing key") == 0, "a missing key gave 1");
        KIT_CHECK(!KitKeyExists(kDiskKey), "the update made the key");
    }
    KitSavedValue saved;
    KitSaveValue(&saved, kDiskKey, kValue);
    HKEY key = KitOpenOrMakeKey(kDiskKey, nullptr);
    if (key != nullptr) {
        RegDeleteValueA(key, kValue);
        RegCloseKey(key);
    }
    KIT_CHECK(UpdateLogging(inventory.first(), {}, "missing value") == 0, "a missing value gave 1");
    KIT_CHECK(Information().empty(), "the update made the value");
    KitRestoreValue(&saved);
}

// Of five entries, the two at the place of a valid slot of the disk with their
// signature are switched off, in one write; the next call writes nothing.
void MatchedEntriesAreSwitchedOffInOneWrite() {
    KitSavedValue saved;
    KitSaveValue(&saved, kDiskKey, kValue);
    rectest::MadeInventory inventory;
    inventory.AddDisk(kSigA, {{.start = 1 * kMiB, .length = kMiB},
                              {.valid = false, .start = 3 * kMiB, .length = kMiB}});
    inventory.AddDisk(kSigB, {{.start = 5 * kMiB, .length = 2 * kMiB}});
    kit::DiskRegistryPlaces at;
    const Bytes before = kit::DiskRegistryValue(
        {{0x99999999u, {}},                       // no entries: stepped over
         {kSigB, {{5 * kMiB, 2 * kMiB, 'F', 1}}}, // entry 0: matched
         {0x77777777u, {{1 * kMiB, kMiB, 'Z', 1}}},
         {kSigA,
          {{1 * kMiB, kMiB, 'E', 1},          // entry 2: matched
           {3 * kMiB, kMiB, 'G', 1},          // a slot that is not valid
           {1 * kMiB, kMiB + 512, 'Q', 1}}}}, // another length
        40, &at);
    SetInformation(before);

    KIT_CHECK(UpdateLogging(inventory.first(), {"Writing the disk key\n"}, "first call") == 1,
              "the first call gave 0");
    const Bytes after = Information();
    KIT_CHECK(after.size() == before.size(), "%u bytes written back, not %u",
              static_cast<unsigned>(after.size()), static_cast<unsigned>(before.size()));
    KIT_CHECK(kit::DifferingBytes(before, after) == at.LetterBytes({0, 2}),
              "other bytes than the letters of the matched entries changed");
    for (const size_t byte : at.LetterBytes({0, 2}))
        KIT_CHECK(byte < after.size() && after[byte] == 0, "byte %u is not 0",
                  static_cast<unsigned>(byte));

    KIT_CHECK(UpdateLogging(inventory.first(), {"No Write of the disk key\n"}, "second call") == 1,
              "the second call gave 0");
    KIT_CHECK(Information() == after, "the second call changed the value");
    KitRestoreValue(&saved);
}

// A value whose offsets or counts point outside its bytes is refused with its
// reason and left as it was, even where an entry before the fault matched.
void CorruptValueIsRefusedAndLeftAsItWas() {
    KitSavedValue saved;
    KitSaveValue(&saved, kDiskKey, kValue);
    rectest::MadeInventory inventory;
    inventory.AddDisk(kSigA, {{.start = 1 * kMiB, .length = kMiB}});
    kit::DiskRegistryPlaces at;
    const Bytes whole = kit::DiskRegistryValue({{kSigA, {{1 * kMiB, kMiB, 'E', 1}}}}, 0, &at);
    const auto size = static_cast<unsigned>(whole.size());
    Bytes sectionOutside = whole;
    sectionOutside[kit::kDiskInformationOffsetAt] = static_cast<uint8_t>(size - 3);
    Bytes descriptionPast = whole;
    descriptionPast[at.disk_count] = 2; // a second description behind the bytes

    struct Case {
        const char *what;
        Bytes value;
        KitTexts message;
    };
    Case cases[] = {
        {"short header", Bytes(whole.begin(), whole.begin() + 10), {}},
        {"section outside", sectionOutside, {}},
        {"description past the end", descriptionPast, {}},
    };
    KitAddText(&cases[0].message, "Disk key refused: 10 bytes hold no configuration header\n");
    KitAddText(&cases[1].message,
               "Disk key refused: disk registry at %u lies outside the %u bytes read\n", size - 3,
               size);
    KitAddText(&cases[2].message,
               "Disk key refused: disk description 2 of 2 runs past the %u bytes read\n", size);
    for (const Case &c : cases) {
        SetInformation(c.value);
        KIT_CHECK(UpdateLogging(inventory.first(), {c.message.pointers[0]}, c.what) == 0,
                  "%s: the value was taken", c.what);
        KIT_CHECK(Information() == c.value, "%s: the value changed", c.what);
    }
    KitRestoreValue(&saved);
}

// The first valid slot that has the name, requested or current, decides: the
// Linux tests' table of cases.
void LinkNameInUseIsDecidedByTheFirstValidSlot() {
    for (const rectest::InUseCase &c : rectest::InUseCases()) {
        rectest::MadeInventory inventory;
        rectest::MakeInUseInventory(c, &inventory);
        const int result = lib.IsLinkNameInUse(inventory.first(), c.asked);
        KIT_CHECK(result == c.result, "%s: \"%s\" gave %d, not %d", c.name, c.asked, result,
                  c.result);
    }
    KIT_CHECK(lib.IsLinkNameInUse(nullptr, "db1") == 0, "a null inventory gave nonzero");
}

// Bit 0 records the requested name, else one more alias: the caller's pointer.
void UpdateTarvexMapRecordsNamesOnTheFirstValidSlot() {
    rectest::MadeInventory inventory;
    DISKINFO *disk = inventory.AddDisk(
        kSigA, {{.valid = false, .path = kPath1}, {.path = kPath1}, {.path = kPath2}});
    const PARTINFO &slot = disk->pSlots[1];
    static const char kAlias1[] = "alias1";
    static const char kAlias2[] = "alias2";
    const std::string tooLong(TOBJ_LINK_NAME_SIZE, 'n');
    const struct {
        const char *name;
        const char *path;
        DWORD flags;
        int expected;
    } kCalls[] = {
        {"db1", "\\DEVICE\\HARDDISK1\\PARTITION5", 1, 1},
        {"db2", kPath1, 1 | 6, 1},
        {tooLong.c_str(), kPath1, 1, 0},
        {kAlias1, kPath1, 0, 1},
        {kAlias2, kPath1, 6, 1},
        {"db3", "\\Device\\Harddisk1\\Partition7", 1, 0},
        {nullptr, kPath1, 1, 0},
        {"db4", nullptr, 1, 0},
    };
    for (const auto &c : kCalls) {
        const int result = lib.UpdateTarvexMap(inventory.first(), c.name, c.path, c.flags);
        KIT_CHECK(result == c.expected, "%s on %s, flags %lu, gave %d", c.name ? c.name : "(null)",
                  c.path ? c.path : "(null)", c.flags, result);
    }
    KIT_CHECK(lib.UpdateTarvexMap(nullptr, "db5", kPath1, 1) == 0, "a null inventory gave 1");
    KIT_CHECK(strcmp(slot.szNewLinkName, "db2") == 0, "the requested name is \"%s\"",
              slot.szNewLinkName);
    KIT_CHECK(slot.nAliases == 2 && slot.apszAliases[0] == kAlias1 &&
                  slot.apszAliases[1] == kAlias2,
              "the aliases are not the caller's two pointers in order (%lu)", slot.nAliases);
    const PARTINFO &invalid = disk->pSlots[0];
    const PARTINFO &other = disk->pSlots[2];
    KIT_CHECK(invalid.szNewLinkName[0] == '\0' && invalid.nAliases == 0 &&
                  other.szNewLinkName[0] == '\0' && other.nAliases == 0,
              "a slot other than the first valid one with the path changed");
}

void DiskNumberIsTheDigitsBehindTheTwoCharacterPrefix() {
    for (const rectest::ArgCase &c : rectest::DiskNumberArgCases()) {
        const int result = lib.GetDiskNumberFromArg(c.arg);
        KIT_CHECK(result == c.number, "\"%s\" gave %d, not %d", c.arg, result, c.number);
    }
}

} // namespace

int main() {
    lib.module = KitLoadLibrary("tobjlib.dll");
    if (lib.module == nullptr)
        return KitFinish();
    lib.IsLinkNameInUse = KIT_BIND(lib.module, IsLinkNameInUse);
    lib.UpdateTarvexMap = KIT_BIND(lib.module, UpdateTarvexMap);
    lib.GetDiskNumberFromArg = KIT_BIND(lib.module, GetDiskNumberFromArg);
    lib.DiskKeyUpdate = KIT_BIND(lib.module, DiskKeyUpdate);
    if (KitFailures() != 0)
        return KitFinish();

    KitRun("DiskKeyUpdateOfNullGivesZero", DiskKeyUpdateOfNullGivesZero);
    KitRun("MissingKeyOrValueGivesZero", MissingKeyOrValueGivesZero);
    KitRun("MatchedEntriesAreSwitchedOffInOneWrite", MatchedEntriesAreSwitchedOffInOneWrite);
    KitRun("CorruptValueIsRefusedAndLeftAsItWas", CorruptValueIsRefusedAndLeftAsItWas);
    KitRun("LinkNameInUseIsDecidedByTheFirstValidSlot", LinkNameInUseIsDecidedByTheFirstValidSlot);
    KitRun("UpdateTarvexMapRecordsNamesOnTheFirstValidSlot",
           UpdateTarvexMapRecordsNamesOnTheFirstValidSlot);
    KitRun("DiskNumberIsTheDigitsBehindTheTwoCharacterPrefix",
           DiskNumberIsTheDigitsBehindTheTwoCharacterPrefix);
    FreeLibrary(lib.module);
    return KitFinish();
}
