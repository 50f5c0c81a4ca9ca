// The defined-device list: which names and targets it holds, how its blocks
// grow, what it leaves out, and that it is a snapshot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interposed_calls.h"
#include "links/links_private.h"
#include "links_test_util.h"

namespace linktest {
namespace {

namespace fault = tobjplat::fault;

// Lacks the hard-disk prefix, so a name with only this target gets no record.
const std::string kFloppy = "\\Device\\Floppy0";

// True when `p` points into the name list that starts at `list`.
bool PointsInto(const char *p, const char *list) {
    // The end is found by splitting the list and adding its bytes up again; it is excluded, so a
    // pointer just past the list fails.
    return p >= list && p < list + ListBytes(ListStrings(list));
}

using DeviceListTest = LinksTest;

TEST_F(DeviceListTest, HoldsEveryNameWithAHarddiskTargetAndAllOfItsTargets) {
    Define("C:", kPath);
    Define("FLOPPY", kFloppy);
    DefineInOrder("DATA", {"\\Device\\Harddisk0\\Partition1", kFloppy});
    // The prefix is matched without regard to case, so the upper-case target counts.
    // "\\Device\\Hard" and "\\Device\\Harddis" stop short of it and the last target lacks the
    // leading backslash, which leaves two of six.
    DefineInOrder("MIX", {"\\DEVICE\\HARDDISK1\\PARTITION2", kFloppy, "\\Device\\HarddiskVolume1",
                          "\\Device\\Hard", "\\Device\\Harddis", "Device\\Harddisk0\\Partition1"});
    DeviceList list(GetListOfDefinedDevices());
    ASSERT_NE(list, nullptr);
    const std::vector<const DOSDEVICE *> records = Records(list.get());
    // Has to stop the test on a mismatch, since the loop below indexes expected[] by record
    // number. FLOPPY is the fourth name and has no record.
    ASSERT_EQ(records.size(), 3u);

    const struct {
        const char *name;
        DWORD drive_letter;
        Strings matching;
    } expected[] = {
        {"C:", 1, {kPath}},
        {"DATA", 0, {"\\Device\\Harddisk0\\Partition1"}},
        {"MIX", 0, {"\\DEVICE\\HARDDISK1\\PARTITION2", "\\Device\\HarddiskVolume1"}},
    };
    const char *names = list->pNameBuffer;
    ASSERT_NE(names, nullptr);
    // The name block is kept as it was read, so FLOPPY stays in it although no record points
    // there.
    EXPECT_EQ(ListStrings(names), (Strings{"C:", "FLOPPY", "DATA", "MIX"})) << "every name of the table";
    for (size_t i = 0; i < records.size(); ++i) {
        const DOSDEVICE &d = *records[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(d.pszName, expected[i].name);
        EXPECT_TRUE(PointsInto(d.pszName, names)) << "the name is no copy";
        EXPECT_EQ(d.bDriveLetter, expected[i].drive_letter);
        EXPECT_EQ(d.nTargets, expected[i].matching.size());
        // apszTargets holds pointers to the matching strings inside pTargetBuffer, while the
        // buffer itself keeps the full answer. For DATA that is one pointer into a list of two
        // targets.
        EXPECT_EQ(MatchingTargets(d), expected[i].matching);
        for (DWORD t = 0; t < d.nTargets; ++t)
            EXPECT_TRUE(PointsInto(d.apszTargets[t], d.pTargetBuffer));
        EXPECT_EQ(ListStrings(d.pTargetBuffer), Targets(d.pszName)) << "every target, matching or not";
        // The other records' pszName points into the first record's block, so no record's name may
        // be used once the first has been released.
        EXPECT_EQ(d.pNameBuffer != nullptr, i == 0) << "the first record owns the names";
    }
    EXPECT_FALSE(Log().Exists()) << "a listing logs nothing";
}

TEST_F(DeviceListTest, WithoutAHarddiskTargetGivesNullAndKeepsNoBlock) {
    for (int with_names = 0; with_names < 2; ++with_names) {
        SCOPED_TRACE(with_names ? "names without a hard-disk target" : "empty table");
        if (with_names) {
            Define("FLOPPY", kFloppy);
            Define("NUL", "\\Device\\Null");
        }
        // Created after the definitions, so only blocks taken by the listing itself are counted.
        HeapWatch heap;
        EXPECT_EQ(GetListOfDefinedDevices(), nullptr);
        EXPECT_EQ(heap.live(), 0u);
    }
    // An empty listing is null, so a caller may hand the result to the release without testing it.
    ReleaseListOfDevices(nullptr);
}

TEST_F(DeviceListTest, NamesThatCantBeReadGiveNullAndKeepNoBlock) {
    Define("C:", kPath);
    for (DWORD error : {ERROR_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED}) {
        SCOPED_TRACE(error);
        fault::Clear();
        // Call 1 is the request for the names. Without them there is nothing to list, whichever
        // error is reported.
        fault::FailCall(Fn::QueryDosDeviceA, 1, error);
        HeapWatch heap;
        EXPECT_EQ(GetListOfDefinedDevices(), nullptr);
        EXPECT_EQ(heap.live(), 0u);
    }
}

TEST_F(DeviceListTest, NameWhoseTargetsCantBeReadIsLeftOut) {
    Define("A:", kPath);
    Define("LINK", kPath);
    Define("Z:", kOtherPath);
    fault::Clear();
    // Call 1 reads the names, 2 the targets of A:, 3 those of LINK and 4 those of Z:. Only LINK is
    // lost, and the walk goes on to Z:.
    fault::FailCall(Fn::QueryDosDeviceA, 3, ERROR_ACCESS_DENIED);
    DeviceList list(GetListOfDefinedDevices());
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    for (const DOSDEVICE *d : Records(list.get()))
        names.push_back(d->pszName);
    EXPECT_EQ(names, (Strings{"A:", "Z:"}));
}

// A target list without its closing empty string: only the targets whose NUL
// lies among the bytes stored are taken.
TEST_F(DeviceListTest, TargetListWithoutItsEndIsReadOnlyToTheBytesStored) {
    Define("DATA", kPath);
    // The answer is kPath, a NUL, then kOtherPath with no NUL behind it. The second target
    // therefore has no end within the bytes returned and must not be taken.
    CannedTargets canned("DATA", kPath + std::string(1, '\0') + kOtherPath);
    DeviceList list(GetListOfDefinedDevices());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(MatchingTargets(*list), Strings{kPath});
}

// The name block starts at 4096 bytes and grows by 4096 while too small.
struct NameBlock {
    // Labels the test case; bytes is the size of the whole name list, and name_queries the
    // requests needed to read it.
    const char *name;
    size_t bytes;
    unsigned name_queries;
};

class DeviceListNameBlock : public LinksTest, public ::testing::WithParamInterface<NameBlock> {};

TEST_P(DeviceListNameBlock, GrowsBy4096UntilEveryNameFits) {
    const NameBlock &c = GetParam();
    // One name for each 60 bytes: 4096 bytes give 68 names, 12288 give 204.
    const Strings names = StringsTaking("Link", c.bytes, c.bytes / 60);
    for (const std::string &name : names)
        Define(name, kPath);
    fault::Clear();
    // Declared outside the inner scope, so that the list is released before the blocks are counted
    // at the end.
    HeapWatch heap;
    {
        DeviceList list(GetListOfDefinedDevices());
        ASSERT_NE(list, nullptr);
        Strings listed;
        for (const DOSDEVICE *d : Records(list.get()))
            listed.push_back(d->pszName);
        EXPECT_EQ(listed, names);
        // One target request for each name comes on top of the name requests. For 4097 bytes that
        // is 2 + 68 = 70.
        EXPECT_EQ(fault::Calls(Fn::QueryDosDeviceA), c.name_queries + names.size());
    }
    EXPECT_EQ(heap.live(), 0u);
}

// The sizes sit on the edges: a list that fills the block exactly is accepted, one byte more costs
// another request. 12288 is 3 * 4096 and so still takes three.
INSTANTIATE_TEST_SUITE_P(Sizes, DeviceListNameBlock,
                         ::testing::Values(NameBlock{"Exactly4096", 4096, 1},
                                           NameBlock{"Over4096", 4097, 2},
                                           NameBlock{"Over8192", 8193, 3},
                                           NameBlock{"Exactly12288", 12288, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// A block that fell back to 4096 for each name would need 1 + 2 + 3 + 2 + 1 = 9 requests, so the
// count of 7 shows that the size is carried over. MID's 7000 bytes then fit the 12288 left by
// BIGGER at once.
TEST_F(DeviceListTest, GrownTargetBlockStaysInForceForTheNamesThatFollow) {
    const Strings big = StringsTaking("\\Device\\Harddisk0\\Partition", 5000, 40);
    const Strings bigger = StringsTaking("\\Device\\HARDDISK1\\Partition", 9000, 60);
    const Strings mid = StringsTaking("\\Device\\Harddisk2\\Partition", 7000, 50);
    DefineInOrder("BIG", big);
    DefineInOrder("BIGGER", bigger);
    DefineInOrder("MID", mid);
    Define("SMALL", kPath);
    fault::Clear();
    HeapWatch heap;
    {
        DeviceList list(GetListOfDefinedDevices());
        ASSERT_NE(list, nullptr);
        const std::vector<const DOSDEVICE *> records = Records(list.get());
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(MatchingTargets(*records[0]), big);
        EXPECT_EQ(MatchingTargets(*records[1]), bigger);
        EXPECT_EQ(MatchingTargets(*records[2]), mid);
        EXPECT_EQ(MatchingTargets(*records[3]), Strings{kPath});
        // Names 1; BIG 2 (4096, 8192); BIGGER 2 (8192, 12288); MID and SMALL 1 each.
        EXPECT_EQ(fault::Calls(Fn::QueryDosDeviceA), 7u);
    }
    EXPECT_EQ(heap.live(), 0u);
}

// A system that answers "too small" without end can't make a block grow
// without end: the listing gives up at 1 MiB (256 requests of one list).
TEST_F(DeviceListTest, EndlessTooSmallAnswersEndWithNullAndNoBlock) {
    Define("C:", kPath);
    Define("DATA", kPath);
    // 256 steps of 4096 bytes make 1 MiB. In the second case call 1 reads the names, C: uses up
    // all 256 steps, and DATA is asked just once because the block is already at its limit. With
    // no record made, the result is null.
    const struct {
        const char *what;
        unsigned from_call;
        unsigned calls;
    } cases[] = {
        {"the names", 1, 256},
        {"every name's targets", 2, 1 + 256 + 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fault::Clear();
        fault::FailCall(Fn::QueryDosDeviceA, c.from_call, ERROR_INSUFFICIENT_BUFFER, Mode::FromThenOn);
        HeapWatch heap;
        EXPECT_EQ(GetListOfDefinedDevices(), nullptr);
        EXPECT_EQ(fault::Calls(Fn::QueryDosDeviceA), c.calls);
        EXPECT_EQ(heap.live(), 0u);
    }
}

// Removing the mappings of a listed name while walking the list, as the removal
// operations do, leaves the list as it was taken.
TEST_F(DeviceListTest, ListIsASnapshotThatChangesOfTheTableDoNotFollow) {
    DefineInOrder("DATA", {kPath, kOtherPath});
    Define("E:", kPath);
    DeviceList list(GetListOfDefinedDevices());
    ASSERT_NE(list, nullptr);
    // The strings passed to RemoveLink lie in the list's own blocks, so they must stay readable
    // while the mappings they name disappear.
    for (const DOSDEVICE *d : Records(list.get()))
        for (DWORD t = 0; t < d->nTargets; ++t)
            ASSERT_NE(RemoveLink(d->pszName, d->apszTargets[t]), 0);
    Define("NEW", kPath);
    // Proves that the table really changed; otherwise the checks below would also pass for a list
    // that follows it.
    EXPECT_EQ(Names(), Strings{"NEW"});

    const std::vector<const DOSDEVICE *> records = Records(list.get());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0]->pszName, "DATA");
    EXPECT_EQ(MatchingTargets(*records[0]), (Strings{kPath, kOtherPath}));
    EXPECT_STREQ(records[1]->pszName, "E:");
    EXPECT_EQ(MatchingTargets(*records[1]), Strings{kPath});
    EXPECT_EQ(ListStrings(list->pNameBuffer), (Strings{"DATA", "E:"}));
}

} // namespace
} // namespace linktest
