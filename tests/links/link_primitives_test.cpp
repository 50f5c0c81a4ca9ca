// The link primitives: a link name made to point at a device path, mappings and
// drive letters removed, and the drive-letter name test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interposed_calls.h"
#include "links/links_private.h"
#include "links_test_util.h"

namespace linktest {
namespace {

namespace fault = tobjplat::fault;

using DefineLinkTest = LinksTest;

// With no earlier definition there is nothing to clear, so the table gains one target and the log
// one line.
TEST_F(DefineLinkTest, UndefinedNameIsDefinedAndLogged) {
    EXPECT_EQ(DefineLink("DATA", kPath.c_str()), 1);
    EXPECT_EQ(Targets("DATA"), Strings{kPath});
    EXPECT_EQ(LogTexts(), Strings{Created("DATA", kPath)});
}

// The first target is compared without regard to case, so the upper-case spelling counts as the
// link being in place. kPath further back is then left there too.
TEST_F(DefineLinkTest, FirstTargetEqualInAnotherCaseChangesAndLogsNothing) {
    const std::string upper = "\\DEVICE\\HARDDISK1\\PARTITION3";
    DefineInOrder("Data", {upper, kOtherPath, kPath});
    // Restarts the call counts; otherwise the three definitions of the setup would count against
    // the zero expected below.
    fault::Clear();
    EXPECT_EQ(DefineLink("DATA", kPath.c_str()), 1);
    EXPECT_EQ(Targets("DATA"), (Strings{upper, kOtherPath, kPath})) << "older targets stay";
    EXPECT_EQ(fault::Calls(Fn::DefineDosDeviceA), 0u);
    EXPECT_FALSE(Log().Exists());
}

TEST_F(DefineLinkTest, OtherFirstTargetMakesTheDevicePathTheOnlyTarget) {
    // kPath is already present, but only as the second target, so it does not count as in place.
    // Both old entries go and kPath is defined anew.
    DefineInOrder("DATA", {kOtherPath, kPath});
    EXPECT_EQ(DefineLink("DATA", kPath.c_str()), 1);
    EXPECT_EQ(Targets("DATA"), Strings{kPath});
    EXPECT_EQ(LogTexts(), Strings{Created("DATA", kPath)}) << "the removals are not logged";
}

TEST_F(DefineLinkTest, RepeatedOldTargetsAreAllRemoved) {
    // One removal takes away one mapping, so the three equal entries need a removal each. Stopping
    // after one per distinct target would leave two copies of kOtherPath.
    DefineInOrder("DATA", {kOtherPath, kOtherPath, "\\Device\\Floppy0", kOtherPath});
    EXPECT_EQ(DefineLink("DATA", kPath.c_str()), 1);
    EXPECT_EQ(Targets("DATA"), Strings{kPath});
}

// The old targets are cleared when their list fits the 1024-byte buffer,
// exactly or with room to spare; one byte more and they all stay behind the
// new one.
struct TargetsSize {
    const char *name;
    // Size of the old target list as ListBytes counts it, with the closing empty string.
    size_t bytes;
    bool cleared;
};

class DefineLinkTargetsSize : public LinksTest, public ::testing::WithParamInterface<TargetsSize> {};

TEST_P(DefineLinkTargetsSize, ClearsOldTargetsOnlyWhenTheyFit1024Bytes) {
    const TargetsSize &c = GetParam();
    // Twelve long targets fill the size exactly. For 1024 bytes, 1023 are shared out: nine strings
    // take 85 bytes and three take 86, NULs included, and the closing NUL is the last byte.
    const Strings old = StringsTaking("\\Device\\Harddisk9\\Partition", c.bytes, 12);
    DefineInOrder("DATA", old);
    // Checks that the table gives back a list of the intended size; without that the boundary
    // cases would prove nothing.
    ASSERT_EQ(ListBytes(Targets("DATA")), c.bytes);
    EXPECT_EQ(DefineLink("DATA", kPath.c_str()), 1);
    Strings expected{kPath};
    // A list that does not fit leaves nothing to remove, so the new target stands in front of all
    // twelve old ones.
    if (!c.cleared)
        expected.insert(expected.end(), old.begin(), old.end());
    EXPECT_EQ(Targets("DATA"), expected);
    EXPECT_EQ(LogTexts(), Strings{Created("DATA", kPath)});
}

INSTANTIATE_TEST_SUITE_P(Sizes, DefineLinkTargetsSize,
                         ::testing::Values(TargetsSize{"Exactly1024", 1024, true},
                                           TargetsSize{"Over1024", 1025, false},
                                           TargetsSize{"Over2048", 2100, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DefineLinkTest, FailedQueryOnlySkipsTheRemoval) {
    Define("DATA", kOtherPath);
    fault::Clear();
    // Only the first query fails, the one DefineLink makes to learn the old targets. The query
    // behind Targets below comes later and is answered normally.
    fault::FailCall(Fn::QueryDosDeviceA, 1, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DefineLink("DATA", kPath.c_str()), 1);
    EXPECT_EQ(Targets("DATA"), (Strings{kPath, kOtherPath}));
    EXPECT_EQ(LogTexts(), Strings{Created("DATA", kPath)});
}

TEST_F(DefineLinkTest, FailedRemovalOfAnOldTargetIsNotExamined) {
    DefineInOrder("DATA", {kOtherPath, "\\Device\\Floppy0"});
    fault::Clear();
    // Call 1 is the removal of kOtherPath and fails, call 2 removes the floppy target and call 3
    // defines kPath. Hence kOtherPath is the one that survives, behind the new target.
    fault::FailCall(Fn::DefineDosDeviceA, 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(DefineLink("DATA", kPath.c_str()), 1);
    EXPECT_EQ(Targets("DATA"), (Strings{kPath, kOtherPath}));
    EXPECT_EQ(LogTexts(), Strings{Created("DATA", kPath)});
}

TEST_F(DefineLinkTest, FailedDefinitionGivesZeroWithoutALogLine) {
    Define("DATA", kOtherPath);
    fault::Clear();
    // Call 1 removes the only old target, so call 2 is the definition itself.
    fault::FailCall(Fn::DefineDosDeviceA, 2, ERROR_ACCESS_DENIED);
    EXPECT_EQ(DefineLink("DATA", kPath.c_str()), 0);
    EXPECT_EQ(Targets("DATA"), Strings{}) << "the old target was removed before the failure";
    // The count still runs from the last Clear, so the next call is named relative to it. No old
    // target is left by now, which makes that next call the definition.
    fault::FailCall(Fn::DefineDosDeviceA, fault::Calls(Fn::DefineDosDeviceA) + 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(DefineLink("DATA", kPath.c_str()), 0);
    EXPECT_FALSE(Log().Exists());
}

// A list without its closing empty string: the target whose NUL is the last
// byte stored is not taken for a whole one, and nothing past the stored bytes
// is read.
TEST_F(DefineLinkTest, TargetListWithoutItsEndIsReadOnlyToTheBytesStored) {
    Define("DATA", kOtherPath);
    {
        // The answer is 57 bytes: 28 of kOtherPath, its NUL, and 28 of kPath with no NUL behind
        // them. The real table still holds kOtherPath alone.
        CannedTargets canned("DATA", kOtherPath + std::string(1, '\0') + kPath);
        EXPECT_EQ(DefineLink("DATA", kPath.c_str()), 1);
    }
    // Queried after the canned answer has gone out of scope, so this reads the real table; inside
    // the block it would get the canned bytes again.
    EXPECT_EQ(Targets("DATA"), Strings{kPath}) << "the whole first target was removed";
}

using RemoveLinkTest = LinksTest;

TEST_F(RemoveLinkTest, UndefinedNameGivesNonzeroWithoutALogLine) {
    // A name that is not defined counts as success: the caller wants the mapping gone, and it is.
    EXPECT_NE(RemoveLink("DATA", kPath.c_str()), 0);
    EXPECT_FALSE(Log().Exists());
}

TEST_F(RemoveLinkTest, TripleMappingIsRemovedWithALineEachAndOtherTargetsStay) {
    // Three of the four targets match kPath, one of them only without regard to case. Each log
    // line shows the path as the caller spelled it, so all three lines are equal.
    DefineInOrder("DATA", {kPath, kOtherPath, "\\DEVICE\\HARDDISK1\\PARTITION3", kPath});
    EXPECT_NE(RemoveLink("DATA", kPath.c_str()), 0);
    EXPECT_EQ(Targets("DATA"), Strings{kOtherPath});
    EXPECT_EQ(LogTexts(), Strings(3, Deleted("DATA", kPath)));
}

TEST_F(RemoveLinkTest, OtherFailureIsLoggedWithItsCodeAndGivesZero) {
    DefineInOrder("DATA", {kPath, kPath});
    fault::Clear();
    // The first of the two equal mappings goes, the second removal fails. The log therefore holds
    // one deletion followed by one error line, in that order.
    fault::FailCall(Fn::DefineDosDeviceA, 2, ERROR_ACCESS_DENIED);
    EXPECT_EQ(RemoveLink("DATA", kPath.c_str()), 0);
    EXPECT_EQ(Targets("DATA"), Strings{kPath}) << "the mapping removed before the error stays removed";
    EXPECT_EQ(LogTexts(), (Strings{Deleted("DATA", kPath), Failed("DATA", kPath, ERROR_ACCESS_DENIED)}));
}

using RemoveDriveLettersTest = LinksTest;

TEST_F(RemoveDriveLettersTest, PathReachedOnlyThroughCLosesItWithOneLine) {
    Define("C:", kPath);
    Define("D:", kOtherPath);
    Define("DATA", kPath);
    fault::Clear();
    EXPECT_NE(RemoveDriveLetters(kPath.c_str()), 0);
    EXPECT_EQ(LogTexts(), Strings{Deleted("c:", kPath)});
    EXPECT_EQ(Targets("C:"), Strings{});
    EXPECT_EQ(Targets("D:"), Strings{kOtherPath});
    EXPECT_EQ(Targets("DATA"), Strings{kPath}) << "only drive-letter names are swept";
    // Removal of a name repeats until the mapping is no longer found. c: takes one successful call
    // and one that finds nothing, the other 25 letters one call each: 25 + 2 = 27.
    EXPECT_EQ(fault::Calls(Fn::DefineDosDeviceA), 27u) << "26 names tried, c: twice";
}

TEST_F(RemoveDriveLettersTest, EveryLetterIsSweptInOrder) {
    // The names are defined in upper case and swept in lower case, so this also relies on the
    // table ignoring case. The log shows the lower-case names.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        Define(std::string(1, letter) + ":", kPath);
    EXPECT_NE(RemoveDriveLetters(kPath.c_str()), 0);
    Strings expected;
    for (char letter = 'a'; letter <= 'z'; ++letter)
        expected.push_back(Deleted(std::string(1, letter) + ":", kPath));
    EXPECT_EQ(LogTexts(), expected);
    EXPECT_EQ(Names(), Strings{});
}

// A letter whose removal fails makes the sweep's result 0 wherever it stands;
// the letters after it are still tried.
class RemoveDriveLettersFailure : public LinksTest, public ::testing::WithParamInterface<char> {};

TEST_P(RemoveDriveLettersFailure, FailingLetterGivesZeroAndTheSweepGoesOn) {
    const char letter = GetParam();
    // No letter is defined here, so each takes exactly one call and its position is its call
    // number: 'a' is call 1, 'c' call 3, 'z' call 26.
    fault::FailCall(Fn::DefineDosDeviceA, static_cast<unsigned>(letter - 'a' + 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RemoveDriveLetters(kPath.c_str()), 0);
    EXPECT_EQ(LogTexts(), Strings{Failed(std::string(1, letter) + ":", kPath, ERROR_ACCESS_DENIED)});
    // A failed letter is not tried a second time, and the sweep does not stop at it, which keeps
    // the total at 26.
    EXPECT_EQ(fault::Calls(Fn::DefineDosDeviceA), 26u);
}

// The first letter shows that later successes do not overwrite the failure, the last one that a
// failure at the very end still counts.
INSTANTIATE_TEST_SUITE_P(Letters, RemoveDriveLettersFailure, ::testing::Values('a', 'c', 'y', 'z'),
                         [](const auto &info) { return std::string(1, info.param); });

struct NameCase {
    const char *name;
    bool drive_letter;
};

// The first character must be a letter. After it a colon is enough whatever follows, as in "C:X";
// without the colon a pair such as "AB" passes only when the name ends there, so "ab:" fails. '@'
// and '[' are the neighbours of 'A' and 'Z' in ASCII and guard the range limits.
TEST(IsDriveLetterName, LetterThenColonOrTwoCharactersPass) {
    const NameCase cases[] = {
        {"C:", true},  {"c:", true},  {"AB", true},   {"C:X", true}, {"z:", true},
        {"Zz", true},  {"1:", false}, {"PRN", false}, {"A", false},  {"", false},
        {":C", false}, {"ab:", false}, {"_:", false}, {"@:", false}, {"[:", false},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(IsDriveLetterName(c.name) != 0, c.drive_letter) << '"' << c.name << '"';
}

} // namespace
} // namespace linktest
