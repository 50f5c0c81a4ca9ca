// Inventory queries on inventories made in the test: which slot decides whether
// a name is in use, how names and aliases are recorded for a device path, and
// the disk number of an argument.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "query_cases.h"
#include "reconcile_test_util.h"

namespace rectest {
namespace {

// The two paths differ in their last character alone, so a comparison that stopped early would
// take one for the other.
constexpr char kPath5[] = "\\Device\\Harddisk2\\Partition5";
constexpr char kPath6[] = "\\Device\\Harddisk2\\Partition6";

TEST(IsLinkNameInUse, NullInventoryGivesZero) { EXPECT_EQ(IsLinkNameInUse(nullptr, "db1"), 0); }

class InUseTable : public ::testing::TestWithParam<InUseCase> {};

TEST_P(InUseTable, FirstMatchingValidSlotDecides) {
    const InUseCase &c = GetParam();
    MadeInventory inventory;
    MakeInUseInventory(c, &inventory);
    EXPECT_EQ(IsLinkNameInUse(inventory.first(), c.asked), c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, InUseTable, ::testing::ValuesIn(InUseCases()),
                         [](const ::testing::TestParamInfo<InUseCase> &info) {
                             return std::string(info.param.name);
                         });

// A 128-byte field without a NUL holds no name, so no name matches it, and the
// search stops at the field's end.
TEST(IsLinkNameInUse, FieldWithoutTerminatorMatchesNothing) {
    MadeInventory inventory;
    DISKINFO *disk = inventory.AddDisk(1, {{.link = "x", .requested = "y"}});
    // Fills the field to its last byte, with no room for a NUL. The string asked for has the same
    // 128 characters, so a comparison that ran on behind the field would read the record's next
    // bytes.
    std::string full(TOBJ_LINK_NAME_SIZE, 'n');
    std::memcpy(disk->pSlots[0].szNewLinkName, full.data(), TOBJ_LINK_NAME_SIZE);
    EXPECT_EQ(IsLinkNameInUse(inventory.first(), full.c_str()), 0);
    // The unterminated requested name does not rule the slot out: its current name is still
    // compared.
    EXPECT_EQ(IsLinkNameInUse(inventory.first(), "x"), 1);
}

TEST(UpdateTarvexMap, NullArgumentsChangeNothing) {
    MadeInventory inventory;
    inventory.AddDisk(1, {{.requested = "keep", .path = kPath5}});
    EXPECT_EQ(UpdateTarvexMap(nullptr, "db1", kPath5, 1), 0);
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), nullptr, kPath5, 1), 0);
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), "db1", nullptr, 1), 0);
    // With flags 0 the name would be stored as an alias pointer, so a null one has to be refused
    // on this branch as well.
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), nullptr, kPath5, 0), 0);
    EXPECT_STREQ(inventory.first()->pSlots[0].szNewLinkName, "keep");
    EXPECT_EQ(inventory.first()->pSlots[0].nAliases, 0u);
}

TEST(UpdateTarvexMap, RequestedNameIsCopiedAndASecondCallReplacesIt) {
    MadeInventory inventory;
    inventory.AddDisk(1, {{.path = kPath5}, {.path = kPath6}});
    PARTINFO *slots = inventory.first()->pSlots;
    std::string name = "db_main";
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), name.c_str(), kPath6, 1), 1);
    // Overwrites the caller's string. Had the slot kept a pointer to it, the next check would read
    // the new text.
    name = "changed";
    EXPECT_STREQ(slots[1].szNewLinkName, "db_main") << "the name is copied, not kept";
    // Shorter than "db_main", so without a fresh terminator the field would still read as the old
    // name.
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), "db", kPath6, 1), 1);
    EXPECT_STREQ(slots[1].szNewLinkName, "db") << "replaced whole, nothing of the longer name left";
    EXPECT_STREQ(slots[0].szNewLinkName, "");
    EXPECT_EQ(slots[1].nAliases, 0u);
}

TEST(UpdateTarvexMap, DevicePathIgnoresLetterCase) {
    MadeInventory inventory;
    inventory.AddDisk(1, {{.path = kPath5}});
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), "db", "\\DEVICE\\harddisk2\\PARTITION5", 1), 1);
    EXPECT_STREQ(inventory.first()->pSlots[0].szNewLinkName, "db");
}

// Three slots carry the same path: an invalid one, a valid one behind it, and one on a second
// disk. The two calls send a requested name and an alias through the same search, and both must
// land on the middle slot.
TEST(UpdateTarvexMap, OnlyTheFirstValidSlotWithThePathChanges) {
    MadeInventory inventory;
    inventory.AddDisk(1, {{.valid = false, .path = kPath5}, {.path = kPath5}});
    inventory.AddDisk(2, {{.path = kPath5}});
    DISKINFO *second = inventory.first()->pNext;
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), "db", kPath5, 1), 1);
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), "alias", kPath5, 0), 1);
    EXPECT_STREQ(inventory.first()->pSlots[0].szNewLinkName, "") << "an invalid slot never matches";
    EXPECT_EQ(inventory.first()->pSlots[0].nAliases, 0u);
    EXPECT_STREQ(inventory.first()->pSlots[1].szNewLinkName, "db");
    EXPECT_EQ(inventory.first()->pSlots[1].nAliases, 1u);
    EXPECT_STREQ(second->pSlots[0].szNewLinkName, "");
    EXPECT_EQ(second->pSlots[0].nAliases, 0u);
}

TEST(UpdateTarvexMap, UnknownDevicePathGivesZeroAndChangesNothing) {
    MadeInventory inventory;
    inventory.AddDisk(1, {{.requested = "keep", .path = kPath5}});
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), "db", kPath6, 1), 0);
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), "db", kPath6, 0), 0);
    // The stored path without its final digit: a leading part of a path is no match.
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), "db", "\\Device\\Harddisk2\\Partition", 1), 0);
    EXPECT_STREQ(inventory.first()->pSlots[0].szNewLinkName, "keep");
    EXPECT_EQ(inventory.first()->pSlots[0].nAliases, 0u);
}

// Aliases are stored as pointers, unlike the requested name, so the caller's strings must live as
// long as the inventory's aliases are read.
TEST(UpdateTarvexMap, AliasesKeepTheCallersPointersInOrder) {
    MadeInventory inventory;
    inventory.AddDisk(1, {{.requested = "keep", .path = kPath5}});
    const char first[] = "first";
    const char second[] = "second";
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), first, kPath5, 0), 1);
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), second, kPath5, 0), 1);
    const PARTINFO &slot = inventory.first()->pSlots[0];
    EXPECT_EQ(slot.nAliases, 2u);
    // EXPECT_EQ on two char pointers compares addresses, which is what proves that no copy was
    // made.
    EXPECT_EQ(slot.apszAliases[0], first);
    EXPECT_EQ(slot.apszAliases[1], second);
    EXPECT_STREQ(slot.szNewLinkName, "keep") << "an alias leaves the requested name alone";
}

// Only bit 0 of the flags counts.
struct FlagCase {
    DWORD flags;
    bool requested;
};

class FlagBits : public ::testing::TestWithParam<FlagCase> {};

// The same call either fills szNewLinkName or adds an alias, never both. Flags 0xFFFFFFFE have all
// bits but bit 0 and still mean an alias; 3 has bit 0 and means a requested name.
TEST_P(FlagBits, OnlyBitZeroChoosesRequestedNameOverAlias) {
    MadeInventory inventory;
    inventory.AddDisk(1, {{.path = kPath5}});
    const PARTINFO &slot = inventory.first()->pSlots[0];
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), "db", kPath5, GetParam().flags), 1);
    EXPECT_STREQ(slot.szNewLinkName, GetParam().requested ? "db" : "");
    EXPECT_EQ(slot.nAliases, GetParam().requested ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Flags, FlagBits,
                         ::testing::Values(FlagCase{0, false}, FlagCase{1, true},
                                           FlagCase{2, false}, FlagCase{3, true},
                                           FlagCase{0xFFFFFFFEu, false},
                                           FlagCase{0xFFFFFFFFu, true}));

TEST(UpdateTarvexMap, RequestedNameOfMoreThan127CharactersIsRefused) {
    MadeInventory inventory;
    inventory.AddDisk(1, {{.requested = "keep", .path = kPath5}});
    const PARTINFO &slot = inventory.first()->pSlots[0];
    // 127 characters and their NUL fill the 128-byte field exactly. One character more is refused
    // whole and not cut, so "keep" is still there after the first call.
    const std::string longest(TOBJ_LINK_NAME_SIZE - 1, 'a');
    const std::string too_long(TOBJ_LINK_NAME_SIZE, 'b');
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), too_long.c_str(), kPath5, 1), 0);
    EXPECT_STREQ(slot.szNewLinkName, "keep");
    EXPECT_EQ(slot.bValid, 1u) << "nothing behind the field is touched";
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), longest.c_str(), kPath5, 1), 1);
    EXPECT_EQ(std::string(slot.szNewLinkName), longest);
}

TEST(UpdateTarvexMap, AliasBeyond128IsRefused) {
    MadeInventory inventory;
    inventory.AddDisk(1, {{.path = kPath5}});
    PARTINFO &slot = inventory.first()->pSlots[0];
    std::vector<std::string> names;
    // Makes 129 names before the first call. The slot keeps pointers into these strings, and
    // growing the vector later could move them, so it must not change once aliases are recorded.
    for (int i = 0; i <= TOBJ_MAX_ALIASES; ++i)
        names.push_back("alias" + std::to_string(i));
    for (int i = 0; i < TOBJ_MAX_ALIASES; ++i)
        ASSERT_EQ(UpdateTarvexMap(inventory.first(), names[i].c_str(), kPath5, 0), 1) << i;
    // Gives the field a recognisable value right before the call that must fail, so a 129th
    // pointer written into it would show.
    slot.bMark = 0x5A5A5A5Au;
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), names.back().c_str(), kPath5, 0), 0);
    EXPECT_EQ(slot.nAliases, static_cast<DWORD>(TOBJ_MAX_ALIASES));
    // The last accepted alias sits at index 127 and still points to its own name.
    EXPECT_EQ(slot.apszAliases[TOBJ_MAX_ALIASES - 1], names[TOBJ_MAX_ALIASES - 1].c_str());
    EXPECT_EQ(slot.bMark, 0x5A5A5A5Au) << "nothing behind the alias array is touched";
    EXPECT_EQ(UpdateTarvexMap(inventory.first(), "db", kPath5, 1), 1)
        << "a full alias list still takes a requested name";
}

class DiskNumberArg : public ::testing::TestWithParam<ArgCase> {};

TEST_P(DiskNumberArg, ReadsTheDigitsBehindATwoCharacterPrefix) {
    // The quotes in the message make blanks visible, as in "-d3 ".
    EXPECT_EQ(GetDiskNumberFromArg(GetParam().arg), GetParam().number)
        << "'" << GetParam().arg << "'";
}

INSTANTIATE_TEST_SUITE_P(Args, DiskNumberArg, ::testing::ValuesIn(DiskNumberArgCases()));

} // namespace
} // namespace rectest
