/*
 * Lays the value out in two passes over the same disks: the first adds up the size so that the
 * buffer is allocated once, the second writes the records and notes where each one starts. Fields
 * not written keep the fill pattern, so the fill has to come first. LetterBytes turns the noted
 * offsets into the bytes a change may touch, and DifferingBytes lists the bytes that did change.
 */
#include "kit/disk_registry.h"

#include "diskimage/bytes.h"

namespace kit {
namespace {

constexpr size_t kHeaderBytes = 44;
constexpr size_t kDiskRegistryHeadBytes = 4;
constexpr size_t kDescriptionHeadBytes = 8;
constexpr size_t kSignatureAt = 4; // in a disk description
constexpr size_t kStartingOffsetAt = 8;
constexpr size_t kLengthAt = 16;

} // namespace

std::vector<uint8_t> DiskRegistryValue(const std::vector<DiskRegistryDisk> &disks, size_t trailing,
                                       DiskRegistryPlaces *places) {
    // One disk with two entries needs 48 + 8 + 2 * 52 = 160 bytes, 184 with the default trailing
    // section.
    size_t size = kHeaderBytes + kDiskRegistryHeadBytes;
    for (const DiskRegistryDisk &d : disks)
        size += kDescriptionHeadBytes + kEntryBytes * d.entries.size();
    std::vector<uint8_t> bytes(size + trailing);
    // The period of 31 does not divide the 52-byte entry, so the same field differs between
    // neighbouring entries; the values run from 0xA0 to 0xBE and are never zero.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(0xA0 + i % 31);
    DiskRegistryPlaces where;
    where.disk_count = kHeaderBytes;
    diskimage::Put32(&bytes[kDiskInformationOffsetAt], static_cast<uint32_t>(kHeaderBytes));
    diskimage::Put16(&bytes[kHeaderBytes], static_cast<uint16_t>(disks.size()));
    size_t at = kHeaderBytes + kDiskRegistryHeadBytes;
    for (const DiskRegistryDisk &d : disks) {
        where.descriptions.push_back(at);
        diskimage::Put16(&bytes[at], static_cast<uint16_t>(d.entries.size()));
        diskimage::Put32(&bytes[at + kSignatureAt], d.signature);
        at += kDescriptionHeadBytes;
        for (const DiskRegistryEntry &e : d.entries) {
            where.entries.push_back(at);
            diskimage::Put64(&bytes[at + kStartingOffsetAt], static_cast<uint64_t>(e.start));
            diskimage::Put64(&bytes[at + kLengthAt], static_cast<uint64_t>(e.length));
            bytes[at + kDriveLetterAt] = e.letter;
            bytes[at + kAssignDriveLetterAt] = e.assign;
            at += kEntryBytes;
        }
    }
    if (places != nullptr)
        *places = where;
    return bytes;
}

// An index past the last entry throws from at(). With entries at 56 and 108, index 1 gives 148 and
// 149.
std::vector<size_t> DiskRegistryPlaces::LetterBytes(std::initializer_list<size_t> indexes) const {
    std::vector<size_t> offsets;
    for (const size_t i : indexes)
        offsets.insert(offsets.end(),
                       {entries.at(i) + kDriveLetterAt, entries.at(i) + kAssignDriveLetterAt});
    return offsets;
}

// A difference in length is not reported, so a caller that cares compares the sizes too.
std::vector<size_t> DifferingBytes(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    std::vector<size_t> offsets;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            offsets.push_back(i);
    return offsets;
}

} // namespace kit
