#include "reconcile_test_util.h"

#include <algorithm>
#include <cstring>

namespace rectest {

namespace {

void SetField(char (&field)[TOBJ_LINK_NAME_SIZE], const std::string &text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

} // namespace

DISKINFO *MadeInventory::AddDisk(DWORD signature, const std::vector<Slot> &slots) {
    std::vector<PARTINFO> &made = slots_.emplace_back(slots.size());
    DWORD valid = 0;
    for (size_t k = 0; k < slots.size(); ++k) {
        PARTINFO &p = made[k];
        std::memset(&p, 0, sizeof p);
        p.bValid = slots[k].valid ? 1 : 0;
        valid += p.bValid;
        SetField(p.szLinkName, slots[k].link);
        SetField(p.szNewLinkName, slots[k].requested);
        SetField(p.szDevicePath, slots[k].path);
        p.bLinked = slots[k].valid && !slots[k].link.empty() ? 1 : 0;
        p.StartingOffset.QuadPart = slots[k].start;
        p.PartitionLength.QuadPart = slots[k].length;
    }
    DISKINFO &disk = disks_.emplace_back();
    std::memset(&disk, 0, sizeof disk);
    disk.hDisk = INVALID_HANDLE_VALUE;
    disk.dwSignature = signature;
    disk.nSlots = static_cast<DWORD>(made.size());
    disk.nValidSlots = valid;
    disk.pSlots = made.empty() ? nullptr : made.data();
    if (disks_.size() > 1)
        disks_[disks_.size() - 2].pNext = &disk;
    return &disk;
}

void PutLe16(std::vector<uint8_t> &bytes, size_t at, uint16_t value) {
    bytes.at(at) = static_cast<uint8_t>(value);
    bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void PutLe32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

namespace {

void PutLe64(std::vector<uint8_t> &bytes, size_t at, int64_t value) {
    PutLe32(bytes, at, static_cast<uint32_t>(static_cast<uint64_t>(value)));
    PutLe32(bytes, at + 4, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
}

constexpr size_t kHeaderBytes = 44;
constexpr size_t kDiskInformationOffsetAt = 12;
constexpr size_t kStartingOffsetAt = 8;
constexpr size_t kLengthAt = 16;

} // namespace

std::vector<uint8_t> DiskRegistryValue(const std::vector<RegDisk> &disks, size_t trailing,
                                       RegPlaces *places) {
    size_t size = kHeaderBytes + 4;
    for (const RegDisk &d : disks)
        size += 8 + kEntryBytes * d.partitions.size();
    std::vector<uint8_t> bytes(size + trailing);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(0xA0 + i % 31);
    RegPlaces where{kHeaderBytes};
    PutLe32(bytes, kDiskInformationOffsetAt, static_cast<uint32_t>(kHeaderBytes));
    PutLe16(bytes, kHeaderBytes, static_cast<uint16_t>(disks.size()));
    size_t at = kHeaderBytes + 4;
    for (const RegDisk &d : disks) {
        where.descriptions.push_back(at);
        PutLe16(bytes, at, static_cast<uint16_t>(d.partitions.size()));
        PutLe32(bytes, at + 4, d.signature);
        at += 8;
        for (const RegPartition &p : d.partitions) {
            where.entries.push_back(at);
            PutLe64(bytes, at + kStartingOffsetAt, p.start);
            PutLe64(bytes, at + kLengthAt, p.length);
            bytes[at + kDriveLetterAt] = p.letter;
            bytes[at + kAssignDriveLetterAt] = p.assign;
            at += kEntryBytes;
        }
    }
    if (places != nullptr)
        *places = where;
    return bytes;
}

std::vector<size_t> DifferingBytes(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    std::vector<size_t> offsets;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            offsets.push_back(i);
    return offsets;
}

} // namespace rectest
