// The disk registry value "Information": the byte layout that the library's
// DiskKeyUpdate walks, checked offsets, and write-back that keeps every byte
// it does not own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/disk_registry.h"

namespace {

using tobjplat::diskreg::Decode;
using tobjplat::diskreg::Encode;
using DiskRegistryValue = tobjplat::diskreg::Registry;
using Bytes = std::vector<uint8_t>;

// Stores the low `bytes` bytes of the value, lowest first, and extends the vector with zeros if
// the field ends behind it. Value relies on this to append as it goes. Put(&v, 12, 28, 4) writes
// 1C 00 00 00 at 12 to 15.
void Put(Bytes *b, size_t at, uint64_t value, int bytes) {
    if (b->size() < at + static_cast<size_t>(bytes))
        b->resize(at + static_cast<size_t>(bytes), 0);
    for (int i = 0; i < bytes; ++i)
        (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// The inverse of Put: starts at the highest byte and shifts down to the lowest. The field must lie
// wholly inside `b`, as nothing is extended here.
uint64_t Get(const Bytes &b, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | b[at + static_cast<size_t>(i)];
    return value;
}

struct Entry {
    uint64_t offset, length;
    uint8_t letter, assign;
};

// A value written byte by byte from the published offsets: a header of
// `header` bytes (odd bytes in it), the section, then `trailer`.
Bytes Value(size_t header, const std::vector<std::pair<uint32_t, std::vector<Entry>>> &disks,
            const Bytes &trailer = {}) {
    Bytes v(header, 0);
    for (size_t i = 0; i < header; ++i)
        v[i] = static_cast<uint8_t>(0xC0 + i);
    // Replaces filler bytes 12 to 15 with the place of the section, which starts right behind the
    // header. The header must therefore have at least 16 bytes.
    Put(&v, 12, header, 4);
    size_t at = header;
    // The section's head has 4 bytes: the number of disks and two filler bytes that must survive a
    // round trip.
    Put(&v, at, disks.size(), 2);
    Put(&v, at + 2, 0x5A5A, 2);
    at += 4;
    for (const auto &[signature, entries] : disks) {
        Put(&v, at, entries.size(), 2);
        Put(&v, at + 2, 0, 2);
        Put(&v, at + 4, signature, 4);
        at += 8;
        for (const Entry &e : entries) {
            // Fills all 52 bytes with 0x11 to 0x44 before the known fields go on top, so the bytes
            // between them are nonzero and their loss would show.
            for (size_t i = 0; i < 52; ++i)
                Put(&v, at + i, 0x11 + i, 1);
            Put(&v, at + 8, e.offset, 8);
            Put(&v, at + 16, e.length, 8);
            Put(&v, at + 40, e.letter, 1);
            Put(&v, at + 41, e.assign, 1);
            at += 52;
        }
    }
    v.insert(v.end(), trailer.begin(), trailer.end());
    return v;
}

TEST(DiskRegistry, DecodesThePublishedOffsets) {
    // A header of 40 bytes makes the decoder follow the offset stored at 12. The first disk takes
    // 8 + 2 * 52 = 112 bytes and the second just 8, so the third is found at 40 + 4 + 112 + 8 =
    // 164 only if the walk steps by the actual entry counts.
    const Bytes value = Value(40, {{0x1234ABCD, {{32256, 1048576, 'C', 1}, {2097152, 4096, 0, 0}}},
                                   {0x0BADF00D, {}},
                                   {7, {{512, 512, 'e', 2}}}});
    DiskRegistryValue r;
    ASSERT_EQ(Decode(value, &r).error, ERROR_SUCCESS);
    ASSERT_EQ(r.disks.size(), 3u);
    EXPECT_EQ(r.disks[0].signature, 0x1234ABCDu);
    ASSERT_EQ(r.disks[0].partitions.size(), 2u);
    EXPECT_EQ(r.disks[0].partitions[0].starting_offset, 32256u);
    EXPECT_EQ(r.disks[0].partitions[0].length, 1048576u);
    EXPECT_EQ(r.disks[0].partitions[0].drive_letter, 'C');
    EXPECT_EQ(r.disks[0].partitions[0].assign_drive_letter, 1);
    EXPECT_EQ(r.disks[0].partitions[1].assign_drive_letter, 0);
    EXPECT_TRUE(r.disks[1].partitions.empty()) << "a description with no entries is its 8-byte head";
    EXPECT_EQ(r.disks[2].signature, 7u);
    EXPECT_EQ(r.disks[2].partitions[0].assign_drive_letter, 2);
    EXPECT_EQ(r.header.size(), 40u);
    EXPECT_TRUE(r.trailer.empty());
}

TEST(DiskRegistry, WritesBackEveryByteItDoesNotOwn) {
    const Bytes trailer = {'F', 'T', 1, 2, 3};
    const Bytes value = Value(28, {{99, {{1024, 2048, 'D', 1}}}}, trailer);
    DiskRegistryValue r;
    ASSERT_EQ(Decode(value, &r).error, ERROR_SUCCESS);
    EXPECT_EQ(Encode(r), value) << "unchanged, the value is written back as it was read";

    r.disks[0].partitions[0].drive_letter = 0;
    r.disks[0].partitions[0].assign_drive_letter = 0;
    Bytes expected = value;
    // Section head, disk head, then the entry's own offset: bytes 80 and 81.
    expected[28 + 4 + 8 + 40] = 0;
    expected[28 + 4 + 8 + 41] = 0;
    EXPECT_EQ(Encode(r), expected) << "only the two changed bytes differ";
}

TEST(DiskRegistry, AGrownSectionMovesTheFaultToleranceSectionAlong) {
    const Bytes trailer = {'F', 'T', 'S', 'E', 'C'};
    Bytes value = Value(28, {{99, {{1024, 2048, 'D', 1}}}}, trailer);
    const size_t section = 4 + 8 + 52;
    // The section has 64 bytes, so the one behind it starts at 92. These fields are set before
    // decoding, so that Encode has real values to adjust.
    Put(&value, 16, section, 4);
    Put(&value, 20, 28 + section, 4); // the fault-tolerance section right behind
    Put(&value, 24, trailer.size(), 4);
    DiskRegistryValue r;
    ASSERT_EQ(Decode(value, &r).error, ERROR_SUCCESS);
    r.disks[0].partitions.push_back(tobjplat::diskreg::NewPartition(8192, 4096, 3));
    r.disks.push_back(tobjplat::diskreg::Disk{0x77, 0, {}});
    const Bytes out = Encode(r);
    // One entry of 52 bytes and one empty disk of 8 bring the section from 64 to 124, and the
    // trailer from 92 to 152.
    const size_t grown = section + 52 + 8;
    ASSERT_EQ(out.size(), value.size() + 52 + 8);
    EXPECT_EQ(Get(out, 12, 4), 28u);
    EXPECT_EQ(Get(out, 16, 4), grown);
    EXPECT_EQ(Get(out, 20, 4), 28 + grown);
    EXPECT_EQ(Bytes(out.begin() + 28 + static_cast<ptrdiff_t>(grown), out.end()), trailer);
    EXPECT_EQ(Get(out, 28, 2), 2u) << "NumberOfDisks";
    EXPECT_EQ(Get(out, 32, 2), 2u) << "NumberOfPartitions of the first disk";
    // The new entry starts at 92, where the trailer was before. The second disk's head follows at
    // 144 with its signature at 148.
    const size_t added = 28 + 4 + 8 + 52;
    EXPECT_EQ(Get(out, added + 8, 8), 8192u);
    EXPECT_EQ(Get(out, added + 16, 8), 4096u);
    EXPECT_EQ(out[added + 40], 0) << "no letter recorded yet";
    EXPECT_EQ(out[added + 41], 1) << "the new partition gets a letter";
    EXPECT_EQ(Get(out, added + 42, 2), 3u);
    EXPECT_EQ(Get(out, added + 52 + 4, 4), 0x77u);
}

TEST(DiskRegistry, AFreshValueHasTheHeaderItDocuments) {
    DiskRegistryValue r = tobjplat::diskreg::Fresh();
    r.disks.push_back(tobjplat::diskreg::Disk{0xCAFE, 0, {tobjplat::diskreg::NewPartition(512, 1024, 1)}});
    // Set by hand, since a new partition starts with no letter.
    r.disks[0].partitions[0].drive_letter = 'C';
    const Bytes out = Encode(r);
    ASSERT_EQ(out.size(), 28u + 4 + 8 + 52);
    EXPECT_EQ(Get(out, 0, 4), 1u) << "Version";
    EXPECT_EQ(Get(out, 12, 4), 28u) << "DiskInformationOffset";
    EXPECT_EQ(Get(out, 16, 4), 4u + 8 + 52) << "DiskInformationSize";
    EXPECT_EQ(Get(out, 20, 4), 0u) << "no fault-tolerance section";
    EXPECT_EQ(out[28 + 12 + 40], 'C');
    DiskRegistryValue back;
    ASSERT_EQ(Decode(out, &back).error, ERROR_SUCCESS);
    EXPECT_EQ(Encode(back), out);
}

TEST(DiskRegistry, OffsetsAndCountsOutsideTheValueAreRejected) {
    const Bytes good = Value(28, {{1, {{512, 512, 'C', 1}}}, {2, {}}});
    struct Case {
        const char *what;
        Bytes value;
    };
    // The good value has 100 bytes. Four of the entries start as copies of it or of its text and
    // are spoiled below by index, so the order of this list must match those lines.
    std::vector<Case> cases = {
        {"empty", {}},
        {"header cut before the section offset", Bytes(good.begin(), good.begin() + 15)},
        {"section behind the end", good},
        {"section offset inside its own field", good},
        {"one disk too many", good},
        {"one entry too many", good},
        {"last description's head cut", Bytes(good.begin(), good.end() - 1)},
    };
    // Offset 97 leaves 3 bytes, one short of the section's head.
    Put(&cases[2].value, 12, good.size() - 3, 4);
    Put(&cases[3].value, 12, 8, 4);
    // Two disks are described, so the walk for a third begins at the very end of the value.
    Put(&cases[4].value, 28, 3, 2);
    // A second entry would start at 92 and need 52 bytes where 8 remain.
    Put(&cases[5].value, 32, 2, 2);
    for (const Case &c : cases) {
        DiskRegistryValue r;
        const tobjplat::diskreg::Outcome o = Decode(c.value, &r);
        EXPECT_EQ(o.error, ERROR_INVALID_DATA) << c.what;
        EXPECT_STRNE(o.why, "") << c.what;
    }
}

} // namespace
