// Link regeneration: a node's links rebuilt from the stamps of its disks, with
// drive letters, other names and persistent definitions that stand in the way
// cleared, and stamp names that would take over a system name refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "inventory/inventory_private.h"
#include "kit/link_name_cases.h"
#include "links/links_private.h"
#include "naming_test_util.h"
#include "tobjplat/node/boot.h"

namespace linktest {
namespace {

namespace fault = tobjplat::fault;

// Counts lines that equal the text as a whole. Tests use it where the log also holds lines of the
// inventory build, which an exact comparison of the log would trip over.
size_t CountOf(const Strings &texts, const std::string &text) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

using RegenerateTest = NamingTest;

TEST_F(RegenerateTest, WithoutDisksGivesNullAndLogsOnlyWhatTheInventoryBuildLogs) {
    const size_t start = LogMark();
    EXPECT_EQ(GetTarvexObjects(), nullptr);
    // What a plain inventory build logs is taken as the yardstick, so the test does not depend on
    // the wording of those lines.
    const Strings build = LogSince(start);
    const size_t mark = LogMark();
    EXPECT_EQ(RegenerateSymbolicLinks(), nullptr);
    EXPECT_EQ(LogSince(mark), build);
}

TEST_F(RegenerateTest, GivesTheInventoryWithItsDisksClosed) {
    const int disk = AddStampedDisk({"NAME", std::nullopt});
    // The caller owns the returned inventory; the wrapper gives it back at the end of the test.
    Inventory inventory(RegenerateSymbolicLinks());
    ASSERT_NE(inventory, nullptr);
    DISKINFO *record = DiskOf(inventory.get(), disk);
    ASSERT_NE(record, nullptr);
    // The records outlive the open disks: names and slots stay readable, but the handle can no
    // longer be used.
    EXPECT_EQ(record->hDisk, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(record->pSlots[0].szLinkName, "NAME");
    EXPECT_EQ(Targets("NAME"), Strings{PathOf(disk, 0)});
}

TEST_F(RegenerateTest, StaleDriveLetterAndOldNameAreCleared) {
    const int disk = AddStampedDisk({"NAME"});
    const std::string path = PathOf(disk, 0);
    Define("e:", path);
    // OLD has the partition as its current target and another path behind it. Only the first may
    // go, which leaves OLD defined with the other path.
    DefineInOrder("OLD", {path, kOtherPath});
    const size_t mark = LogMark();

    Inventory inventory(RegenerateSymbolicLinks());

    EXPECT_EQ(Targets("e:"), Strings{});
    EXPECT_EQ(Targets("OLD"), Strings{kOtherPath}) << "only its mapping to the partition goes";
    EXPECT_EQ(Targets("NAME"), Strings{path});
    const Strings log = LogSince(mark);
    EXPECT_EQ(CountOf(log, Deleted("e:", path)), 1u);
    EXPECT_EQ(CountOf(log, Deleted("OLD", path)), 1u);
    EXPECT_EQ(CountOf(log, Created("NAME", path)), 1u);
}

TEST_F(RegenerateTest, LinkNameOfAnotherPartitionIsMovedToTheStampedOne) {
    // The disk number is fixed to 1 so that the device path is known, and the stamp is on the
    // second drive, so a mix-up of slot and partition number would show.
    const int disk = AddStampedDisk({std::nullopt, "MOVED"}, 512, 1);
    const std::string path = PathOf(disk, 1);
    ASSERT_EQ(path, "\\Device\\Harddisk1\\Partition2");
    // The name is in use for a partition of a disk that is not among those added here.
    Define("MOVED", "\\Device\\Harddisk3\\Partition1");
    const size_t mark = LogMark();
    Inventory inventory(RegenerateSymbolicLinks());
    EXPECT_EQ(Targets("MOVED"), Strings{path});
    EXPECT_EQ(CountOf(LogSince(mark), Created("MOVED", path)), 1u);
}

// A link name whose first target is the partition already: older hard-disk
// targets behind it go, others stay.
struct OlderTargets {
    const char *label;
    Strings before; // behind the device path
    Strings after;  // behind it afterwards
};

// Both cases start with the partition in front. {path, Harddisk3 path} ends as {path}, while
// {path, Floppy0} stays as it is.
const OlderTargets kOlderTargets[] = {
    {"HarddiskTargetGoes", {"\\Device\\Harddisk3\\Partition1"}, {}},
    {"OtherTargetStays", {"\\Device\\Floppy0"}, {"\\Device\\Floppy0"}},
};

class RegenerateOlderTargets : public NamingTest, public ::testing::WithParamInterface<OlderTargets> {};

TEST_P(RegenerateOlderTargets, EndBehindTheDevicePathOrNotAtAll) {
    const OlderTargets &c = GetParam();
    const int disk = AddStampedDisk({"LINK"});
    const std::string path = PathOf(disk, 0);
    Strings targets{path};
    // The device path comes first in the list, and DefineInOrder pushes it last, which makes it
    // the current target.
    targets.insert(targets.end(), c.before.begin(), c.before.end());
    DefineInOrder("LINK", targets);
    Inventory inventory(RegenerateSymbolicLinks());
    Strings expected{path};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(Targets("LINK"), expected);
}

INSTANTIATE_TEST_SUITE_P(Targets, RegenerateOlderTargets, ::testing::ValuesIn(kOlderTargets),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(RegenerateTest, LinkThatIsInPlaceAloneIsLeftAsItIsWhileOthersAreStillCleared) {
    const int disk = AddStampedDisk({"LINK"});
    const std::string path = PathOf(disk, 0);
    Define("LINK", path);
    Define("f:", path);
    Define("OTHER", path);
    const size_t mark = LogMark();
    Inventory inventory(RegenerateSymbolicLinks());
    const Strings log = LogSince(mark);
    // Neither a creation nor a deletion is logged, so the link was not removed and made again; at
    // no moment did the name go missing.
    EXPECT_EQ(CountOf(log, Created("LINK", path)), 0u);
    EXPECT_EQ(CountOf(log, Deleted("LINK", path)), 0u);
    EXPECT_EQ(CountOf(log, Deleted("f:", path)), 1u);
    EXPECT_EQ(CountOf(log, Deleted("OTHER", path)), 1u);
    EXPECT_EQ(Targets("LINK"), Strings{path});
}

TEST_F(RegenerateTest, RegistryValueNamedLikeTheLinkInAnyCaseIsDeleted) {
    const int disk = AddStampedDisk({"DATA"});
    const std::string path = PathOf(disk, 0);
    // The value differs from the stamp in case and points elsewhere, while "Keep" has another name
    // but points at the partition itself. The name decides which one is deleted, not the target.
    SetDosDevice("data", kOtherPath);
    SetDosDevice("Keep", path);
    Inventory inventory(RegenerateSymbolicLinks());
    EXPECT_EQ(DosDeviceValueNames(), Strings{"Keep"})
        << "a value of another name that points at the partition is left alone";
    EXPECT_EQ(Targets("DATA"), Strings{path});
}

TEST_F(RegenerateTest, PartitionWithoutANameLosesItsDriveLettersAndGetsNoLink) {
    const int disk = AddStampedDisk({std::nullopt});
    const std::string path = PathOf(disk, 0);
    Define("g:", path);
    // A second name for the partition is cleared only when a stamped link takes its place. Without
    // a stamp name it stays, and only the drive letter goes.
    Define("OTHER", path);
    const size_t mark = LogMark();
    Inventory inventory(RegenerateSymbolicLinks());
    EXPECT_EQ(Targets("g:"), Strings{});
    EXPECT_EQ(Targets("OTHER"), Strings{path});
    for (const std::string &text : LogSince(mark))
        EXPECT_EQ(text.find("Created Link:"), std::string::npos) << text;
}

TEST_F(RegenerateTest, DriveLettersAreSwitchedOffInTheDiskRegistryBeforeAnyLinkIsTouched) {
    const int disk = AddStampedDisk({"NAME"});
    const std::string path = PathOf(disk, 0);
    tobjplat::BootReport boot;
    // The boot assigns the drive letter, so the test starts from a mapping that the system made
    // and not one that it defined itself.
    ASSERT_EQ(tobjplat::MachineBoot(&boot), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(Targets("C:"), Strings{path}) << "the boot gave the partition a letter";
    const size_t mark = LogMark();

    Inventory inventory(RegenerateSymbolicLinks());

    const Strings log = LogSince(mark);
    // Both positions are first occurrences in the same vector, so comparing the iterators compares
    // the order of the lines.
    const auto written = std::find(log.begin(), log.end(), "Writing the disk key\n");
    const auto deleted = std::find(log.begin(), log.end(), Deleted("c:", path));
    ASSERT_NE(written, log.end());
    // Needed before the comparison: a missing deletion would be the end iterator, which lies
    // behind the disk key line and would let the order check pass.
    ASSERT_NE(deleted, log.end());
    EXPECT_LT(written, deleted);
    EXPECT_EQ(Targets("C:"), Strings{});

    // Removing the letter from the table lasts only until the next boot. This second boot shows
    // that the change in the registry holds as well.
    ASSERT_EQ(tobjplat::MachineBoot(&boot), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Targets("C:"), Strings{}) << "the next start gives it no letter";
}

TEST_F(RegenerateTest, FailedDriveLetterSweepOfALinkedPartitionIsReportedAndTheLinkMade) {
    const int disk = AddStampedDisk({"NAME"});
    const std::string path = PathOf(disk, 0);
    const size_t mark = LogMark();
    fault::Clear();
    // The first removal is that of a: from the partition.
    fault::FailCall(Fn::DefineDosDeviceA, 1, ERROR_ACCESS_DENIED);
    Inventory inventory(RegenerateSymbolicLinks());
    const Strings log = LogSince(mark);
    // The 5 is ERROR_ACCESS_DENIED, the error injected above, as the removal logs it.
    const auto failed = std::find(log.begin(), log.end(), "Link:a: Device:" + path + " Error:5\n");
    const auto reported = std::find(log.begin(), log.end(), "Error deleting symbolic link\n");
    const auto created = std::find(log.begin(), log.end(), Created("NAME", path));
    ASSERT_NE(failed, log.end());
    ASSERT_NE(reported, log.end());
    ASSERT_NE(created, log.end());
    // The order shows the flow: the removal logs its own error, the caller then reports the failed
    // sweep, and the link is made all the same.
    EXPECT_LT(failed, reported);
    EXPECT_LT(reported, created);
}

TEST_F(RegenerateTest, FailedDriveLetterSweepOfAPartitionWithoutANameIsNotReported) {
    AddStampedDisk({std::nullopt});
    const size_t mark = LogMark();
    fault::Clear();
    fault::FailCall(Fn::DefineDosDeviceA, 1, ERROR_ACCESS_DENIED);
    Inventory inventory(RegenerateSymbolicLinks());
    // Proves that the sweep ran into the fault; without this the missing report below would mean
    // nothing.
    EXPECT_EQ(fault::Fired(Fn::DefineDosDeviceA), 1u);
    EXPECT_EQ(CountOf(LogSince(mark), "Error deleting symbolic link\n"), 0u);
}

TEST_F(RegenerateTest, LinkThatCannotBeDefinedIsReportedAndTheNextSlotFollows) {
    const int disk = AddStampedDisk({"FIRST", "SECOND"});
    const size_t mark = LogMark();
    fault::Clear();
    // 26 drive-letter removals, then the definition of FIRST.
    fault::FailCall(Fn::DefineDosDeviceA, 27, ERROR_ACCESS_DENIED);
    Inventory inventory(RegenerateSymbolicLinks());
    EXPECT_EQ(fault::Fired(Fn::DefineDosDeviceA), 1u);
    EXPECT_EQ(CountOf(LogSince(mark), "Error creating symbolic link\n"), 1u);
    // The failed slot leaves its name undefined, and the slot after it is handled as usual.
    EXPECT_EQ(Targets("FIRST"), Strings{});
    EXPECT_EQ(Targets("SECOND"), Strings{PathOf(disk, 1)});
}

// Stamp names by the one table of link names. A refused one: one line, the
// name keeps what it had (its mappings, its registry value), and the next slot
// is linked. An accepted one takes its name over as any stamp does.
class RegenerateStampName : public NamingTest, public ::testing::WithParamInterface<kit::LinkNameCase> {};

TEST_P(RegenerateStampName, IsLinkedOrRefusedAsTheRuleSays) {
    const kit::LinkNameCase &c = GetParam();
    const int disk = AddStampedDisk({c.name, "GOOD"});
    // A value name of the DOS Devices key holds 99 bytes at most, and the name
    // of a disk, defined elsewhere, would take the disk away.
    const bool set = c.name.size() < 99 && !IsPhysicalDriveName(c.name.c_str());
    if (set) {
        Define(c.name, kOtherPath);
        SetDosDevice(c.name, kOtherPath);
    }
    const Strings targets = Targets(c.name);
    const size_t mark = LogMark();

    Inventory inventory(RegenerateSymbolicLinks());

    const size_t refusals = CountOf(LogSince(mark), "Link name " + c.shown + " for " +
                                                        PathOf(disk, 0) + " refused: " +
                                                        (c.why ? c.why : "") + "\n");
    EXPECT_EQ(Targets("GOOD"), Strings{PathOf(disk, 1)});
    if (c.why == nullptr) {
        EXPECT_EQ(Targets(c.name), Strings{PathOf(disk, 0)});
        EXPECT_EQ(DosDeviceValueNames(), Strings{});
        return;
    }
    EXPECT_EQ(refusals, 1u);
    EXPECT_EQ(Targets(c.name), targets);
    EXPECT_EQ(DosDeviceValueNames(), set ? Strings{c.name} : Strings{});
}

INSTANTIATE_TEST_SUITE_P(Names, RegenerateStampName, ::testing::ValuesIn(kit::LinkNameCases()),
                         [](const auto &info) { return std::string(info.param.label); });

// A stamp's name field of 128 characters is refused as it stands: neither it
// nor its first 127 characters become a link.
TEST_F(RegenerateTest, FullNameFieldIsNotCutInto127Characters) {
    const int disk = AddStampedDisk({std::string(128, 'b')});
    Inventory inventory(RegenerateSymbolicLinks());
    EXPECT_EQ(Targets(std::string(127, 'b')), Strings{});
    EXPECT_EQ(Targets(std::string(128, 'b')), Strings{});
    ASSERT_NE(DiskOf(inventory.get(), disk), nullptr);
    EXPECT_EQ(DiskOf(inventory.get(), disk)->pSlots[0].bLinked, 1u) << "the stamp carries a name";
}

// One name on two partitions (letter case aside): the link reaches neither,
// each is named in the log, and a mapping of the name to one of them goes.
TEST_F(RegenerateTest, NameStampedOnTwoPartitionsIsDefinedForNeither) {
    const int first = AddStampedDisk({"db", "GOOD"});
    const int second = AddStampedDisk({"DB"});
    Define("db", PathOf(first, 0));
    const size_t mark = LogMark();

    Inventory inventory(RegenerateSymbolicLinks());

    EXPECT_EQ(Targets("db"), Strings{});
    EXPECT_EQ(Targets("GOOD"), Strings{PathOf(first, 1)});
    const Strings log = LogSince(mark);
    EXPECT_EQ(CountOf(log, "Link name db for " + PathOf(first, 0) +
                               " refused: it is stamped on 2 partitions\n"),
              1u);
    EXPECT_EQ(CountOf(log, "Link name DB for " + PathOf(second, 0) +
                               " refused: it is stamped on 2 partitions\n"),
              1u);
}

TEST_F(RegenerateTest, NullDiskGivesZero) {
    EXPECT_EQ(RegenerateDiskLinks(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(RegenerateTest, ConflictsWithoutListsStillDeleteNothingAndDefineNothing) {
    Define("LINK", kOtherPath);
    // LINK points at another path than the one passed. With null for both lists it stays that way,
    // and nothing is defined either.
    ClearLinkConflicts(nullptr, nullptr, "LINK", kPath.c_str());
    EXPECT_EQ(Targets("LINK"), Strings{kOtherPath});
}

// Sweep: the n-th call of one function fails. Every run ends; when it gives an
// inventory, the stamped link points at its partition first.
struct RegenerateSweepFault {
    const char *name;
    Fn fn;
    DWORD error;
    // False where the fault can hit the link itself: a failed definition may be that of NAME, and
    // a failed read can cost the stamp. Those rows are checked only by the run without a fault.
    bool link_expected;
};

const RegenerateSweepFault kRegenerateSweepFaults[] = {
    {"HeapAlloc", Fn::HeapAlloc, ERROR_NOT_ENOUGH_MEMORY, true},
    {"QueryDosDeviceA", Fn::QueryDosDeviceA, ERROR_INVALID_PARAMETER, true},
    {"RegEnumValueA", Fn::RegEnumValueA, ERROR_ACCESS_DENIED, true},
    {"RegOpenKeyExA", Fn::RegOpenKeyExA, ERROR_ACCESS_DENIED, true},
    {"DefineDosDeviceA", Fn::DefineDosDeviceA, ERROR_ACCESS_DENIED, false},
    {"ReadFile", Fn::ReadFile, ERROR_CRC, false},
};

class RegenerateSweep : public NamingTest, public ::testing::WithParamInterface<RegenerateSweepFault> {};

// Repeats the regeneration with the fault one call later each time, from a freshly set table,
// until the fault no longer fires. An operation that makes 40 such calls is run 41 times, the last
// time undisturbed.
TEST_P(RegenerateSweep, EveryRunEndsAndLinksWhatItFound) {
    const RegenerateSweepFault &f = GetParam();
    const int disk = AddStampedDisk({"NAME", std::nullopt});
    const std::string path = PathOf(disk, 0);
    // Set once, outside the loop, so runs after its deletion start without the value.
    SetDosDevice("NAME", kOtherPath);
    unsigned n = 1;
    for (; n < 5000; ++n) {
        SCOPED_TRACE("fault at call " + std::to_string(n));
        // Clears what the run before left under the name, so that each run starts with kOtherPath
        // as the only target.
        for (const std::string &target : Targets("NAME"))
            DefineDosDeviceA(kRemoveExact, "NAME", target.c_str());
        Define("NAME", kOtherPath);
        // A failed run may have left e: defined, and this then stacks a second mapping on it. The
        // last run has to remove them all.
        Define("e:", path);
        // Comes after the setup, so that n counts only the calls of the regeneration.
        fault::Clear();
        fault::FailCall(f.fn, n, f.error);
        Inventory inventory(RegenerateSymbolicLinks());
        // Read before Clear, which resets the counters.
        const unsigned fired = fault::Fired(f.fn);
        // Also disarms a fault that has not fired yet; otherwise the queries of the checks below
        // could run into it.
        fault::Clear();
        if (inventory != nullptr) {
            EXPECT_EQ(DiskOf(inventory.get(), disk)->hDisk, INVALID_HANDLE_VALUE);
            // Slot 0 is the stamped drive. When a fault kept it from being linked, nothing is
            // claimed about the target.
            if (f.link_expected && inventory->pSlots[0].bLinked) {
                ASSERT_FALSE(Targets("NAME").empty());
                EXPECT_EQ(Targets("NAME").front(), path);
            }
        }
        // The operation made fewer than n calls, so this run went through without a fault and
        // every call position has been tried.
        if (fired == 0)
            break;
    }
    // Leaving at n = 1 would mean that the function is not called at all and the row tests
    // nothing.
    EXPECT_GT(n, 1u) << "the operation never made the call";
    EXPECT_LT(n, 5000u);
    // The loop ends with the undisturbed run, so the final state must be complete for every
    // function, including those with link_expected false.
    EXPECT_EQ(Targets("NAME"), Strings{path}) << "the run without a fault";
    EXPECT_EQ(Targets("e:"), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Faults, RegenerateSweep, ::testing::ValuesIn(kRegenerateSweepFaults),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace linktest
