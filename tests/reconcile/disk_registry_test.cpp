// The walk of the disk registry value on byte buffers made in the test: which
// entries lose their drive letter, which bytes change, and the values whose
// offsets or counts point outside their bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diskimage/bytes.h"
#include "kit/disk_registry.h"
#include "kit/machine_test.h"
#include "reconcile/reconcile_private.h"
#include "reconcile_test_util.h"

namespace rectest {
namespace {

using kit::DifferingBytes;
using kit::DiskRegistryValue;

// All four bytes of this signature differ, so a read in the wrong byte order or at a shifted place
// cannot give it by chance. The second one differs from it in both halves.
constexpr DWORD kWalkSigA = 0xA1A2A3A4u;
constexpr DWORD kWalkSigB = 0x0000B0B1u;

// Outcome of one RunWalk. `result` is 1 for a value walked to its end and 0 for a refused one.
// `changed` is a flag and not a count: the two-disk test below clears two entries and still
// expects 1.
struct Walk {
    int result;
    int changed;
    std::vector<uint8_t> bytes; // the value after the walk
};

// Runs the walk on a copy of `value` in a block of exactly its size, so that
// the sanitizer sees any read or write behind it.
Walk RunWalk(DISKINFO *inventory, const std::vector<uint8_t> &value) {
    const size_t size = value.size();
    // An empty value still gets a block of one byte, whose pointer goes to the walk together with
    // size 0.
    std::unique_ptr<BYTE[]> block(new BYTE[size > 0 ? size : 1]);
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (size > 0)
        std::memcpy(block.get(), value.data(), size);
    // `changed` starts at -1, so a test that expects 0 or 1 also fails when the walk returns
    // without storing it.
    Walk walk{0, -1, {}};
    walk.result =
        SuppressDriveLetters(inventory, block.get(), static_cast<DWORD>(size), &walk.changed);
    walk.bytes.assign(block.get(), block.get() + size);
    return walk;
}

using DiskRegistryWalk = kit::MachineTest;

// 'E' has the start and length of the first slot and 'G' those of the second disk's slot, so both
// are cleared. 'F' at 3 MiB lies in the gap between the slots (1 to 3 and 4 to 6 MiB) and stays.
// The 0xFF of 'G' shows that a flag other than 1 counts as set too.
TEST_F(DiskRegistryWalk, ClearsMatchedEntriesOfTwoDisksAndNoOtherByte) {
    MadeInventory inventory;
    inventory.AddDisk(
        kWalkSigA, {{.start = 1 * kMiB, .length = 2 * kMiB}, {.start = 4 * kMiB, .length = 2 * kMiB}});
    inventory.AddDisk(kWalkSigB, {{.start = 8 * kMiB, .length = 1 * kMiB}});
    kit::DiskRegistryPlaces at;
    const std::vector<uint8_t> value =
        DiskRegistryValue({{kWalkSigA, {{1 * kMiB, 2 * kMiB, 'E', 1}, {3 * kMiB, 1 * kMiB, 'F', 1}}},
                           {kWalkSigB, {{8 * kMiB, 1 * kMiB, 'G', 0xFF}}}},
                          24, &at);
    const Walk walk = RunWalk(inventory.first(), value);
    EXPECT_EQ(walk.result, 1);
    EXPECT_EQ(walk.changed, 1);
    // Entries are numbered through all disks: 0 is 'E', 1 is 'F', 2 is 'G'. Equality of the two
    // lists proves both that these bytes changed and that no other did.
    EXPECT_EQ(DifferingBytes(value, walk.bytes), at.LetterBytes({0, 2}));
    // The comparison above shows only that the bytes differ from before, so their new value is
    // checked here.
    for (const size_t byte : at.LetterBytes({0, 2}))
        EXPECT_EQ(walk.bytes[byte], 0) << "byte " << byte;
    EXPECT_FALSE(Log().Exists()) << "the walk of a sound value logs nothing";
}

// One entry that keeps its drive letter, and why.
struct KeptCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char *name;
    std::vector<Slot> slots; // of the one inventory disk, signature kWalkSigA
    kit::DiskRegistryDisk disk;
};

// MachineTest already is a gtest Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class KeptEntries : public kit::MachineTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptEntries, EntryKeepsItsDriveLetter) {
    MadeInventory inventory;
    inventory.AddDisk(kWalkSigA, GetParam().slots);
    const std::vector<uint8_t> value = DiskRegistryValue({GetParam().disk});
    const Walk walk = RunWalk(inventory.first(), value);
    EXPECT_EQ(walk.result, 1);
    EXPECT_EQ(walk.changed, 0);
    EXPECT_EQ(walk.bytes, value);
}

// Must stay above kKeptCases: both are built at start-up in the order they are defined, and the
// table copies this vector.
const std::vector<Slot> kOneSlot = {{.start = 1 * kMiB, .length = 2 * kMiB}};

// Each case spoils one condition of a match. 512 moves a start or length by a small step. Adding
// 1ll << 32 leaves the low 32 bits as they were, so a comparison of the low words alone would
// wrongly match. In the case with flag 0 the extent does match, yet the letter byte must stay
// because the assignment is already off.
const KeptCase kKeptCases[] = {
    {"SignatureOfNoInventoryDisk", kOneSlot, {kWalkSigB, {{1 * kMiB, 2 * kMiB, 'E', 1}}}},
    {"OtherStart", kOneSlot, {kWalkSigA, {{1 * kMiB + 512, 2 * kMiB, 'E', 1}}}},
    {"OtherLength", kOneSlot, {kWalkSigA, {{1 * kMiB, 2 * kMiB - 512, 'E', 1}}}},
    {"StartDiffersInTheHighWord", kOneSlot, {kWalkSigA, {{1 * kMiB + (1ll << 32), 2 * kMiB, 'E', 1}}}},
    {"LengthDiffersInTheHighWord", kOneSlot, {kWalkSigA, {{1 * kMiB, 2 * kMiB + (1ll << 32), 'E', 1}}}},
    {"MatchesOnlyAnInvalidSlot",
     {{.valid = false, .start = 1 * kMiB, .length = 2 * kMiB}},
     {kWalkSigA, {{1 * kMiB, 2 * kMiB, 'E', 1}}}},
    {"AssignmentAlreadyOffKeepsItsLetter", kOneSlot, {kWalkSigA, {{1 * kMiB, 2 * kMiB, 'E', 0}}}},
    {"DiskWithoutSlots", {}, {kWalkSigA, {{1 * kMiB, 2 * kMiB, 'E', 1}}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeptEntries, ::testing::ValuesIn(kKeptCases),
                         [](const ::testing::TestParamInfo<KeptCase> &info) {
                             return std::string(info.param.name);
                         });

// Slot 0 has the right extent but is invalid, so the search must pass it and go on to slot 1
// instead of giving up at the first equal extent.
TEST_F(DiskRegistryWalk, LaterSlotOfADiskMatchesToo) {
    MadeInventory inventory;
    inventory.AddDisk(kWalkSigA, {{.valid = false, .start = 1 * kMiB, .length = 2 * kMiB},
                              {.start = 1 * kMiB, .length = 2 * kMiB}});
    kit::DiskRegistryPlaces at;
    const std::vector<uint8_t> value =
        DiskRegistryValue({{kWalkSigA, {{1 * kMiB, 2 * kMiB, 'E', 1}}}}, 0, &at);
    const Walk walk = RunWalk(inventory.first(), value);
    EXPECT_EQ(walk.result, 1);
    EXPECT_EQ(walk.changed, 1);
    EXPECT_EQ(walk.bytes[at.entries[0] + kit::kAssignDriveLetterAt], 0);
}

// The first description holds no entry and takes just its 8-byte head. A walk that stepped over
// room for one entry would read the second description from the wrong place. Signature A also
// comes back in the third description, which must be handled like any other.
TEST_F(DiskRegistryWalk, DescriptionWithoutPartitionsIsSteppedOverByItsHead) {
    MadeInventory inventory;
    inventory.AddDisk(kWalkSigA, kOneSlot);
    inventory.AddDisk(kWalkSigB, {{.start = 8 * kMiB, .length = 1 * kMiB}});
    kit::DiskRegistryPlaces at;
    const std::vector<uint8_t> value = DiskRegistryValue({{kWalkSigA, {}},
                                                          {kWalkSigB, {{8 * kMiB, 1 * kMiB, 'H', 1}}},
                                                          {kWalkSigA, {{1 * kMiB, 2 * kMiB, 'E', 1}}}},
                                                         24, &at);
    ASSERT_EQ(at.descriptions[1], at.descriptions[0] + 8);
    const Walk walk = RunWalk(inventory.first(), value);
    EXPECT_EQ(walk.result, 1);
    EXPECT_EQ(walk.changed, 1);
    // The empty description adds nothing to the numbering, so 0 is 'H' and 1 is 'E'.
    EXPECT_EQ(DifferingBytes(value, walk.bytes), at.LetterBytes({0, 1}));
}

// 'H' matches a slot of the second disk with this signature, which is not consulted, so it keeps
// its letter. 'E' matches the first disk and is cleared, although it comes after an entry that did
// not match.
TEST_F(DiskRegistryWalk, OnlyTheFirstInventoryDiskWithTheSignatureCounts) {
    MadeInventory inventory;
    inventory.AddDisk(kWalkSigA, kOneSlot);
    inventory.AddDisk(kWalkSigA, {{.start = 8 * kMiB, .length = 1 * kMiB}});
    kit::DiskRegistryPlaces at;
    const std::vector<uint8_t> value = DiskRegistryValue(
        {{kWalkSigA, {{8 * kMiB, 1 * kMiB, 'H', 1}, {1 * kMiB, 2 * kMiB, 'E', 1}}}}, 24, &at);
    const Walk walk = RunWalk(inventory.first(), value);
    EXPECT_EQ(walk.result, 1);
    EXPECT_EQ(DifferingBytes(value, walk.bytes), at.LetterBytes({1}));
}

// The last entry ends exactly at the value's size, which the bounds check must accept.
// LastEntryTruncated below is the same boundary with one byte less.
TEST_F(DiskRegistryWalk, ValueEndingWithItsLastEntryIsWhole) {
    MadeInventory inventory;
    inventory.AddDisk(kWalkSigA, kOneSlot);
    kit::DiskRegistryPlaces at;
    const std::vector<uint8_t> value =
        DiskRegistryValue({{kWalkSigA, {{1 * kMiB, 2 * kMiB, 'E', 1}}}}, 0, &at);
    ASSERT_EQ(value.size(), at.entries[0] + kit::kEntryBytes);
    const Walk walk = RunWalk(inventory.first(), value);
    EXPECT_EQ(walk.result, 1);
    EXPECT_EQ(walk.changed, 1);
}

// A registry of zero disks is a valid value: the result is 1 with nothing changed, not a refusal.
TEST_F(DiskRegistryWalk, EmptyDiskRegistryChangesNothing) {
    MadeInventory inventory;
    inventory.AddDisk(kWalkSigA, kOneSlot);
    const std::vector<uint8_t> value = DiskRegistryValue({}, 0);
    const Walk walk = RunWalk(inventory.first(), value);
    EXPECT_EQ(walk.result, 1);
    EXPECT_EQ(walk.changed, 0);
    EXPECT_EQ(walk.bytes, value);
}

// A value whose offsets or counts point outside its bytes, and the line that
// says why it was refused.
struct CorruptCase {
    const char *name;
    std::vector<uint8_t> value;
    // The complete log text with its newline; the test expects it to be the only line.
    std::string message;
};

// Two disks of one entry each, with `trailing` bytes behind them; `edit`
// spoils it.
std::vector<uint8_t> Spoiled(size_t trailing, void (*edit)(std::vector<uint8_t> &,
                                                           const kit::DiskRegistryPlaces &)) {
    kit::DiskRegistryPlaces at;
    std::vector<uint8_t> value = DiskRegistryValue(
        {{kWalkSigA, {{1 * kMiB, 2 * kMiB, 'E', 1}}}, {kWalkSigB, {{8 * kMiB, 1 * kMiB, 'F', 1}}}},
        trailing, &at);
    // `edit` may change the length too, as LastEntryTruncated does, so callers must take the size
    // from the returned vector.
    edit(value, at);
    return value;
}

std::string Size(const std::vector<uint8_t> &value) { return std::to_string(value.size()); }

std::vector<CorruptCase> CorruptCases() {
    std::vector<CorruptCase> cases;
    const auto add = [&](const char *name, std::vector<uint8_t> value, const std::string &message) {
        cases.push_back({name, value, message});
    };
    add("EmptyValue", {}, "Disk key refused: 0 bytes hold no configuration header\n");
    std::vector<uint8_t> header(15, 0);
    add("ShorterThanItsHeader", header,
        "Disk key refused: 15 bytes hold no configuration header\n");

    std::vector<uint8_t> v =
        Spoiled(0, [](std::vector<uint8_t> &b, const kit::DiskRegistryPlaces &) {
            diskimage::Put32(&b[kit::kDiskInformationOffsetAt], static_cast<uint32_t>(b.size()));
        });
    add("DiskRegistryAtTheEnd", v,
        "Disk key refused: disk registry at " + Size(v) + " lies outside the " + Size(v) +
            " bytes read\n");
    v = Spoiled(0, [](std::vector<uint8_t> &b, const kit::DiskRegistryPlaces &) {
        diskimage::Put32(&b[kit::kDiskInformationOffsetAt], static_cast<uint32_t>(b.size() - 3));
    });
    add("DiskRegistryHeadCutShort", v,
        "Disk key refused: disk registry at " + std::to_string(v.size() - 3) +
            " lies outside the " + Size(v) + " bytes read\n");
    v = Spoiled(0, [](std::vector<uint8_t> &b, const kit::DiskRegistryPlaces &) {
        diskimage::Put32(&b[kit::kDiskInformationOffsetAt], 0xFFFFFFFFu);
    });
    add("DiskRegistryOffsetAtTheTopOfItsRange", v,
        "Disk key refused: disk registry at 4294967295 lies outside the " + Size(v) +
            " bytes read\n");

    v = Spoiled(0, [](std::vector<uint8_t> &b, const kit::DiskRegistryPlaces &at) {
        diskimage::Put16(&b[at.disk_count], 3);
    });
    add("MoreDisksThanBytes", v,
        "Disk key refused: disk description 3 of 3 runs past the " + Size(v) + " bytes read\n");
    v = Spoiled(5, [](std::vector<uint8_t> &b, const kit::DiskRegistryPlaces &at) {
        diskimage::Put16(&b[at.disk_count], 3);
    });
    add("DescriptionHeadCutShort", v,
        "Disk key refused: disk description 3 of 3 runs past the " + Size(v) + " bytes read\n");
    v = Spoiled(0, [](std::vector<uint8_t> &b, const kit::DiskRegistryPlaces &at) {
        diskimage::Put16(&b[at.disk_count], 0xFFFF);
    });
    add("DiskCountAtTheTopOfItsRange", v,
        "Disk key refused: disk description 3 of 65535 runs past the " + Size(v) + " bytes read\n");

    v = Spoiled(51, [](std::vector<uint8_t> &b, const kit::DiskRegistryPlaces &at) {
        diskimage::Put16(&b[at.descriptions[1]], 2);
    });
    add("PartitionCountPastTheEnd", v,
        "Disk key refused: disk description 2 of 2 runs past the " + Size(v) + " bytes read\n");
    v = Spoiled(0, [](std::vector<uint8_t> &b, const kit::DiskRegistryPlaces &at) {
        diskimage::Put16(&b[at.descriptions[0]], 0xFFFF);
    });
    add("PartitionCountAtTheTopOfItsRange", v,
        "Disk key refused: disk description 1 of 2 runs past the " + Size(v) + " bytes read\n");
    v = Spoiled(0, [](std::vector<uint8_t> &b, const kit::DiskRegistryPlaces &) { b.pop_back(); });
    add("LastEntryTruncated", v,
        "Disk key refused: disk description 2 of 2 runs past the " + Size(v) + " bytes read\n");
    return cases;
}

class CorruptValues : public kit::MachineTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptValues, WalkRefusesTheValueAndSaysWhy) {
    MadeInventory inventory;
    inventory.AddDisk(kWalkSigA, kOneSlot);
    inventory.AddDisk(kWalkSigB, {{.start = 8 * kMiB, .length = 1 * kMiB}});
    const Walk walk = RunWalk(inventory.first(), GetParam().value);
    // Just the result and the log are checked. Whether a sound entry ahead of the bad description
    // was already cleared is left open here.
    EXPECT_EQ(walk.result, 0);
    EXPECT_EQ(Log().Texts(), std::vector<std::string>{GetParam().message});
}

INSTANTIATE_TEST_SUITE_P(Cases, CorruptValues, ::testing::ValuesIn(CorruptCases()),
                         [](const ::testing::TestParamInfo<CorruptCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(FindDiskBySignature, GivesTheFirstDiskInChainOrderWithTheSignature) {
    MadeInventory inventory;
    // Pointers to added disks stay good while more are added, because MadeInventory keeps its
    // records in a deque.
    DISKINFO *a = inventory.AddDisk(kWalkSigA, {});
    DISKINFO *b1 = inventory.AddDisk(kWalkSigB, {});
    inventory.AddDisk(kWalkSigB, {});
    EXPECT_EQ(FindDiskBySignature(inventory.first(), kWalkSigA), a);
    EXPECT_EQ(FindDiskBySignature(inventory.first(), kWalkSigB), b1);
    // A signature no disk has and an empty chain both give null, so callers must test the result
    // before using it.
    EXPECT_EQ(FindDiskBySignature(inventory.first(), 0), nullptr);
    EXPECT_EQ(FindDiskBySignature(nullptr, kWalkSigA), nullptr);
}

} // namespace
} // namespace rectest
