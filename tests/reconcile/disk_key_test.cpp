// DiskKeyUpdate on the node's registry: the disk registry value of fixture
// values that the test writes, inventories of real disks or made in the test,
// and every failure of the key, the value and the write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/bytes.h"
#include "kit/disk_registry.h"
#include "kit/image.h"
#include "kit/machine_test.h"
#include "reconcile_test_util.h"
#include "testing/fault.h"
#include "tobjplat/node/boot.h"
#include "tobjplat/win32/registry.h"

namespace rectest {
namespace {

using kit::DifferingBytes;
using kit::DiskRegistryValue;

namespace fault = tobjplat::fault;
using fault::Fn;

// Runs DiskKeyUpdate on a registry value that the test has put in place and checks its result, the
// bytes left behind, the registry calls made and the lines logged. The inventory comes from a scan
// of disk images or is built by MadeInventory; an entry is switched off when its disk signature
// and its place both match a partition there. The fault layer counts calls and makes chosen ones
// fail. Tests that count the update's calls run fault::Clear after their set-up, because the
// fixture's own registry calls are counted too.
constexpr char kDiskKey[] = "SYSTEM\\Disk";
constexpr char kValue[] = "Information";
constexpr DWORD kKeySigA = 0x5A5A0001u;
constexpr DWORD kKeySigB = 0x5A5A0002u;

class DiskKeyTest : public kit::MachineTest {
protected:
    // Writes the fixture value (making the key when it is missing).
    static void SetInformation(const std::vector<uint8_t> &bytes, DWORD type = REG_BINARY) {
        HKEY key = nullptr;
        // Opens the key when it exists already, so the sweep below can put the same value back
        // before each run.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDiskKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(
            RegSetValueExA(key, kValue, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The value as it stands now; *type its type.
    static std::vector<uint8_t> Information(DWORD *type = nullptr) {
        HKEY key = nullptr;
        std::vector<uint8_t> bytes;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDiskKey, 0, KEY_QUERY_VALUE, &key) !=
            ERROR_SUCCESS) {
            // ASSERT macros need a function that returns void, so the failure is recorded this way
            // and an empty vector goes back.
            ADD_FAILURE() << "no disk key";
            return bytes;
        }
        DWORD size = 0;
        // The first query has no buffer and gives the size, the second fetches the bytes. Both are
        // counted as RegQueryValueExA calls, so a test reads its call counts before it calls this
        // or clears them first.
        EXPECT_EQ(RegQueryValueExA(key, kValue, nullptr, type, nullptr, &size), ERROR_SUCCESS);
        bytes.resize(size);
        EXPECT_EQ(RegQueryValueExA(key, kValue, nullptr, type, bytes.data(), &size), ERROR_SUCCESS);
        RegCloseKey(key);
        return bytes;
    }

    // Every key the call opened it closed again.
    static void ExpectKeysClosed() {
        // An open that was made to fail gives no key to close, so the fired faults are taken off.
        // This has to run before Information, which closes a key it opened through RegOpenKeyExA:
        // that close would be counted here without its open.
        const unsigned opened = fault::Calls(Fn::RegOpenKeyA) - fault::Fired(Fn::RegOpenKeyA);
        EXPECT_EQ(fault::Calls(Fn::RegCloseKey), opened);
    }
};

// A disk of two raw logical drives behind the extended partition.
kit::Image TwoDriveDisk(uint32_t signature, std::vector<kit::Placed> *placed) {
    // The places of the two drives go out through placed, so that a test can build registry
    // entries that match them exactly.
    kit::Image image(512, 0);
    *placed = image.Standard({{.sectors = 64}, {.sectors = 64}}, 64, 16);
    image.SetDiskSignature(signature);
    return image;
}

// Registry entries hold bytes where the image counts sectors: 64 sectors become a length of 32768.
// The sector count is widened to 64 bits before the multiplication, so a large partition does not
// overflow. The final 1 means that letter assignment is on.
kit::DiskRegistryEntry EntryOf(const kit::Placed &placed, uint8_t letter) {
    return kit::DiskRegistryEntry{static_cast<int64_t>(placed.start * 512),
                                  static_cast<int64_t>(uint64_t{placed.sectors} * 512), letter, 1};
}

TEST_F(DiskKeyTest, NullInventoryGivesZeroWithoutOpeningTheRegistry) {
    SetInformation(DiskRegistryValue({{kKeySigA, {{1 * kMiB, kMiB, 'E', 1}}}}));
    // Forgets the calls made by SetInformation, so the zero counts below speak of the update
    // alone.
    fault::Clear();
    EXPECT_EQ(DiskKeyUpdate(nullptr), 0);
    EXPECT_EQ(fault::Calls(Fn::RegOpenKeyA), 0u);
    EXPECT_EQ(fault::Calls(Fn::RegOpenKeyExA), 0u);
    EXPECT_FALSE(Log().Exists());
}

// The way of a fresh inventory: two entries of two real disks are cleared in
// one write; a second call finds nothing to change and writes nothing.
TEST_F(DiskKeyTest, MatchedEntriesOfTwoDisksAreWrittenOnceAndNotAgain) {
    std::vector<kit::Placed> a;
    std::vector<kit::Placed> b;
    AddDisk(TwoDriveDisk(kKeySigA, &a), "a.img", 0);
    AddDisk(TwoDriveDisk(kKeySigB, &b), "b.img", 1);
    kit::DiskRegistryPlaces at;
    kit::DiskRegistryEntry other = EntryOf(a[1], 'Q');
    // The start still agrees with the second drive of disk A, so this entry shows that an equal
    // start is not enough for a match.
    other.length += 512; // the place of no eligible partition
    // Entries are numbered through the whole value: 0 is F, 1 is Z, 2 is E and 3 is the one with
    // the wrong length. Entry 1 has the same place as entry 2 but a signature that neither disk
    // carries, so it must stay. Disk B stands before A here, the reverse of the order in which
    // they were added, so matching by position would fail.
    const std::vector<uint8_t> before = DiskRegistryValue({{kKeySigB, {EntryOf(b[1], 'F')}},
                                                           {0x77777777u, {EntryOf(a[0], 'Z')}},
                                                           {kKeySigA, {EntryOf(a[0], 'E'), other}}},
                                                          40, &at);
    SetInformation(before);
    Inventory inventory(GetTarvexObjects());
    ASSERT_NE(inventory, nullptr);
    // The scan may log lines of its own; their number is kept so that they can be cut off at the
    // end.
    const std::vector<std::string> scan_log = Log().Texts();
    fault::Clear();

    EXPECT_EQ(DiskKeyUpdate(inventory.get()), 1);
    EXPECT_EQ(fault::Calls(Fn::RegSetValueExA), 1u);
    ExpectKeysClosed();
    DWORD type = 0;
    const std::vector<uint8_t> after = Information(&type);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(after.size(), before.size());
    // The positions that changed must be exactly the letter bytes of entries 0 and 2, which also
    // proves that entries 1 and 3 and the rest of the value are untouched.
    EXPECT_EQ(DifferingBytes(before, after), at.LetterBytes({0, 2}));
    for (const size_t byte : at.LetterBytes({0, 2}))
        EXPECT_EQ(after[byte], 0) << "byte " << byte;

    fault::Clear();
    // The result is 1 here too, so it means that the value is in order, not that it was written.
    EXPECT_EQ(DiskKeyUpdate(inventory.get()), 1);
    EXPECT_EQ(fault::Calls(Fn::RegSetValueExA), 0u) << "nothing left to change";
    ExpectKeysClosed();
    EXPECT_EQ(Information(), after);
    const std::vector<std::string> log = Log().Texts();
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(scan_log.size()),
                                       log.end()),
              (std::vector<std::string>{"Writing the disk key\n", "No Write of the disk key\n"}));
}

// The drive-letter names (one letter and ":") of the node's DOS device table,
// sorted.
std::vector<std::string> DriveLetters() {
    std::vector<char> names(65536);
    // A null device name asks for the whole list: names one after another, each ended by a null,
    // with an empty name at the end. A failed query returns 0, which gives an empty result.
    const DWORD n = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
    std::vector<std::string> letters;
    // Steps over a name and its null: from "C:" the pointer moves 3 bytes on.
    for (const char *p = names.data(); n > 0 && *p != '\0'; p += std::strlen(p) + 1)
        if (std::strlen(p) == 2 && p[1] == ':')
            letters.emplace_back(p);
    // Sorted so that the comparisons do not depend on the order of the device table.
    std::sort(letters.begin(), letters.end());
    return letters;
}

// The node's boot reads what the update wrote: the value the boot made gives
// both raw partitions a letter; once the update switched them off, the next
// boot gives them none.
TEST_F(DiskKeyTest, NextBootGivesTheSuppressedPartitionsNoDriveLetter) {
    std::vector<kit::Placed> placed;
    AddDisk(TwoDriveDisk(kKeySigA, &placed), "a.img", 0);
    tobjplat::BootReport report;
    // The test writes no value of its own: this boot makes it from the disk, and the update below
    // then works on what a real boot leaves.
    ASSERT_EQ(tobjplat::MachineBoot(&report), ERROR_SUCCESS);
    ASSERT_TRUE(report.disk_registry_written);
    EXPECT_EQ(DriveLetters(), (std::vector<std::string>{"C:", "D:"}));

    Inventory inventory(GetTarvexObjects());
    ASSERT_NE(inventory, nullptr);
    EXPECT_EQ(DiskKeyUpdate(inventory.get()), 1);
    EXPECT_TRUE(Log().Has("Writing the disk key\n"));
    ASSERT_EQ(tobjplat::MachineBoot(&report), ERROR_SUCCESS);
    // The boot read the updated value without an error, so the missing letters come from the
    // cleared assignments and not from a value it could not use.
    EXPECT_EQ(report.disk_registry_error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(DriveLetters(), std::vector<std::string>{});
}

TEST_F(DiskKeyTest, AssignmentsAlreadyOffAreNotWritten) {
    MadeInventory inventory;
    inventory.AddDisk(kKeySigA, {{.start = 1 * kMiB, .length = kMiB}});
    // Signature and place match the inventory, so the 0 at the end is what leaves the update
    // nothing to do.
    const std::vector<uint8_t> before = DiskRegistryValue({{kKeySigA, {{1 * kMiB, kMiB, 'E', 0}}}});
    SetInformation(before);
    fault::Clear();
    EXPECT_EQ(DiskKeyUpdate(inventory.first()), 1);
    EXPECT_EQ(fault::Calls(Fn::RegSetValueExA), 0u);
    // The letter E is still in the entry: with the assignment off already, the update does not go
    // on to clear it.
    EXPECT_EQ(Information(), before);
    EXPECT_EQ(Log().Texts(), std::vector<std::string>{"No Write of the disk key\n"});
}

TEST_F(DiskKeyTest, TypeOfTheValueReadIsNotLookedAtAndTheWriteIsBinary) {
    MadeInventory inventory;
    inventory.AddDisk(kKeySigA, {{.start = 1 * kMiB, .length = kMiB}});
    kit::DiskRegistryPlaces at;
    // The bytes are a proper value under the wrong type. The update accepts them and stores them
    // back as REG_BINARY, so the type changes along with the entry.
    SetInformation(DiskRegistryValue({{kKeySigA, {{1 * kMiB, kMiB, 'E', 1}}}}, 24, &at), REG_SZ);
    EXPECT_EQ(DiskKeyUpdate(inventory.first()), 1);
    DWORD type = 0;
    const std::vector<uint8_t> after = Information(&type);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(after.at(at.entries[0] + kit::kAssignDriveLetterAt), 0);
}

TEST_F(DiskKeyTest, MissingKeyGivesZeroAndLogsNothing) {
    MadeInventory inventory;
    inventory.AddDisk(kKeySigA, {{.start = 1 * kMiB, .length = kMiB}});
    EXPECT_EQ(DiskKeyUpdate(inventory.first()), 0);
    // The update stops at the failed open and does not go on to ask for the value.
    EXPECT_EQ(fault::Calls(Fn::RegQueryValueExA), 0u);
    EXPECT_FALSE(Log().Exists());
}

TEST_F(DiskKeyTest, MissingValueGivesZeroAndLogsNothing) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDiskKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The key stays behind without a value, so the open succeeds and the query is what fails. The
    // update then holds an open key that it has to close on its way out.
    RegCloseKey(key);
    MadeInventory inventory;
    inventory.AddDisk(kKeySigA, {{.start = 1 * kMiB, .length = kMiB}});
    fault::Clear();
    EXPECT_EQ(DiskKeyUpdate(inventory.first()), 0);
    EXPECT_EQ(fault::Calls(Fn::RegSetValueExA), 0u);
    ExpectKeysClosed();
    EXPECT_FALSE(Log().Exists());
}

// A corrupt value is refused whole, even when an entry before the fault matched.
TEST_F(DiskKeyTest, CorruptValueIsRefusedAndNotWritten) {
    MadeInventory inventory;
    inventory.AddDisk(kKeySigA, {{.start = 1 * kMiB, .length = kMiB}});
    kit::DiskRegistryPlaces at;
    std::vector<uint8_t> before = DiskRegistryValue({{kKeySigA, {{1 * kMiB, kMiB, 'E', 1}}}}, 0, &at);
    // The header now announces two disks while the bytes describe one. The first description is
    // whole and its entry matches, so an update that wrote as it went along would have changed it.
    kit::Put16(&before[at.disk_count], 2);
    SetInformation(before);
    fault::Clear();
    EXPECT_EQ(DiskKeyUpdate(inventory.first()), 0);
    EXPECT_EQ(fault::Calls(Fn::RegSetValueExA), 0u);
    ExpectKeysClosed();
    EXPECT_EQ(Information(), before);
    EXPECT_EQ(Log().Texts(),
              std::vector<std::string>{"Disk key refused: disk description 2 of 2 runs past the " +
                                       std::to_string(before.size()) + " bytes read\n"});
}

TEST_F(DiskKeyTest, EmptyValueIsRefused) {
    MadeInventory inventory;
    inventory.AddDisk(kKeySigA, {{.start = 1 * kMiB, .length = kMiB}});
    // A value of no bytes is not treated like a missing one: the result is 0 in both cases, but
    // this one leaves a refusal in the log.
    SetInformation({});
    EXPECT_EQ(DiskKeyUpdate(inventory.first()), 0);
    EXPECT_EQ(Log().Texts(),
              std::vector<std::string>{"Disk key refused: 0 bytes hold no configuration header\n"});
}

// One failing call of the update, and what it leaves in the log.
struct FailureRow {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from row to row.
    const char *name;
    Fn fn;
    unsigned nth; // counted from the update's first call of fn
    DWORD error;
    std::vector<std::string> log;
};

class DiskKeyFailures : public DiskKeyTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(DiskKeyFailures, FailureGivesZeroAndLeavesTheValueAsItWas) {
    const FailureRow &row = GetParam();
    MadeInventory inventory;
    inventory.AddDisk(kKeySigA, {{.start = 1 * kMiB, .length = kMiB}});
    const std::vector<uint8_t> before = DiskRegistryValue({{kKeySigA, {{1 * kMiB, kMiB, 'E', 1}}}});
    SetInformation(before);
    // Cleared before the fault is set, so that nth counts from the update's calls and not from
    // those of SetInformation.
    fault::Clear();
    fault::FailCall(row.fn, row.nth, row.error);
    EXPECT_EQ(DiskKeyUpdate(inventory.first()), 0);
    // Proves that the update reached the call. Without this, a row whose fault was never met would
    // be testing nothing.
    EXPECT_EQ(fault::Fired(row.fn), 1u);
    ExpectKeysClosed();
    // Comes after the two checks that need the counts and before Information, which makes registry
    // queries of its own.
    fault::Clear();
    EXPECT_EQ(Information(), before);
    EXPECT_EQ(Log().Texts(), row.log);
}

// The update queries the value twice, first for its size and then for its bytes, so the second
// call is the one that meets a value grown in between. The line about writing is logged before
// RegSetValueExA is called, which is why the refused write is the one row with a log.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiskKeyFailures,
    ::testing::Values(
        FailureRow{"KeyCannotBeOpened", Fn::RegOpenKeyA, 1, ERROR_ACCESS_DENIED, {}},
        FailureRow{"SizeCannotBeRead", Fn::RegQueryValueExA, 1, ERROR_ACCESS_DENIED, {}},
        FailureRow{"ValueCannotBeRead", Fn::RegQueryValueExA, 2, ERROR_ACCESS_DENIED, {}},
        FailureRow{"ValueGrewSinceItsSizeWasRead", Fn::RegQueryValueExA, 2, ERROR_MORE_DATA, {}},
        FailureRow{"NoMemoryForTheValue", Fn::HeapAlloc, 1, ERROR_NOT_ENOUGH_MEMORY, {}},
        FailureRow{"WriteRefused",
                   Fn::RegSetValueExA,
                   1,
                   ERROR_ACCESS_DENIED,
                   {"Writing the disk key\n"}}),
    [](const ::testing::TestParamInfo<FailureRow> &info) { return std::string(info.param.name); });

// Call n of each registry function, and of the heap, fails in turn until no
// fault fires: every run gives 1 with the entry switched off or 0 with the
// value as it was, and closes what it opened.
class DiskKeySweep : public DiskKeyTest, public ::testing::WithParamInterface<Fn> {};

// Ends the sweep if the fault still fires in every run, which would otherwise loop for ever.
constexpr unsigned kMaxSweep = 100;

TEST_P(DiskKeySweep, EveryRunSucceedsOrLeavesTheValueAsItWas) {
    const Fn fn = GetParam();
    MadeInventory inventory;
    inventory.AddDisk(kKeySigA, {{.start = 1 * kMiB, .length = kMiB}});
    kit::DiskRegistryPlaces at;
    const std::vector<uint8_t> before =
        DiskRegistryValue({{kKeySigA, {{1 * kMiB, kMiB, 'E', 1}}}}, 24, &at);
    unsigned n = 1;
    for (; n < kMaxSweep; ++n) {
        SCOPED_TRACE("fault at call " + std::to_string(n));
        // A successful run changes the value, so it is put back before each round.
        SetInformation(before);
        fault::Clear();
        fault::FailCall(fn, n, ERROR_ACCESS_DENIED);
        const int result = DiskKeyUpdate(inventory.first());
        // Read before the Clear below, which forgets the fired faults. That Clear in turn has to
        // come before Information, so that no fault can hit the reading back.
        const bool fired = fault::Fired(fn) != 0;
        ExpectKeysClosed();
        fault::Clear();
        const std::vector<uint8_t> after = Information();
        // A run may succeed although its fault fired; then the entry must be switched off and
        // nothing else changed.
        if (result == 1) {
            EXPECT_EQ(DifferingBytes(before, after), at.LetterBytes({0}));
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(fired) << "only a fault makes the update fail";
            EXPECT_EQ(after, before);
        }
        // No fault fired, so the update made fewer than n calls of fn and each of them has had its
        // turn. For RegSetValueExA, called once, round 1 fires, round 2 does not, and the loop
        // ends with n at 2.
        if (!fired)
            break;
    }
    EXPECT_GT(n, 1u) << "the update never made the call";
    // Reaching the limit means that no run was free of the fault, so the sweep did not cover a
    // plain success.
    EXPECT_LT(n, kMaxSweep);
}

INSTANTIATE_TEST_SUITE_P(Calls, DiskKeySweep,
                         ::testing::Values(Fn::RegOpenKeyA, Fn::RegQueryValueExA,
                                           Fn::RegSetValueExA, Fn::RegCloseKey, Fn::HeapAlloc),
                         [](const ::testing::TestParamInfo<Fn> &info) {
                             switch (info.param) {
                             case Fn::RegOpenKeyA:
                                 return std::string("RegOpenKeyA");
                             case Fn::RegQueryValueExA:
                                 return std::string("RegQueryValueExA");
                             case Fn::RegSetValueExA:
                                 return std::string("RegSetValueExA");
                             case Fn::RegCloseKey:
                                 return std::string("RegCloseKey");
                             // Stands for HeapAlloc, the one value in the list above without a
                             // case. A function added to that list needs its own case, or two
                             // tests would get the same name.
                             default:
                                 return std::string("HeapAlloc");
                             }
                         });

} // namespace
} // namespace rectest
