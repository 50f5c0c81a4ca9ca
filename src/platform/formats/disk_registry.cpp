// The disk registry value "Information": decoding with every offset checked,
// and encoding that keeps every byte it does not own.
#include "formats/disk_registry.h"

#include <cstring>

namespace tobjplat::diskreg {
namespace {

// Turns the value's bytes into a Registry and back, with its numbers in little-endian order.
// Decode splits the value into the header before the section, the section's disks with their
// partitions, and the trailer behind it; Encode writes them out in that same order. A partition is
// held both as raw bytes and as parsed fields, and Encode lays the fields over the bytes. The
// section size that Decode records tells Encode whether the header's numbers have to change.
uint64_t GetLe(const uint8_t *p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// Bytes of the value above the given width are dropped: 0x12345 in 2 bytes is stored as 45 23.
void PutLe(uint8_t *p, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void AppendLe(std::vector<uint8_t> *out, uint64_t value, int bytes) {
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(bytes));
    PutLe(out->data() + at, value, bytes);
}

Outcome Invalid(const char *why) { return Outcome{ERROR_INVALID_DATA, why}; }

constexpr uint32_t kVersion = 1;

} // namespace

Outcome Decode(const std::vector<uint8_t> &value, Registry *registry) {
    if (value.size() < kDiskInformationOffsetField + 4)
        return Invalid("shorter than the configuration header");
    const uint64_t section = GetLe(value.data() + kDiskInformationOffsetField, 4);
    // The section can't start inside the header fields that locate it. Its start is compared with
    // the size before the subtraction, which is unsigned and would wrap.
    if (section < kDiskInformationOffsetField + 4 || section > value.size() ||
        value.size() - section < kSectionHeadSize)
        return Invalid("the disk registry section lies outside the value");
    // Filled aside and moved out at the end, so a failed decode leaves the caller's registry
    // untouched.
    Registry r;
    r.header.assign(value.begin(), value.begin() + static_cast<ptrdiff_t>(section));
    const uint8_t *p = value.data() + section;
    const size_t disks = GetLe(p, 2);
    r.reserved = static_cast<uint16_t>(GetLe(p + 2, 2));
    size_t at = section + kSectionHeadSize;
    for (size_t d = 0; d < disks; ++d) {
        if (value.size() - at < kDiskHeadSize)
            return Invalid("a disk description runs past the end of the value");
        Disk disk;
        const size_t partitions = GetLe(value.data() + at, 2);
        disk.reserved = static_cast<uint16_t>(GetLe(value.data() + at + 2, 2));
        disk.signature = static_cast<uint32_t>(GetLe(value.data() + at + 4, 4));
        at += kDiskHeadSize;
        // The division counts whole entries only, so a last entry that is cut off fails here,
        // before the loop reads it.
        if ((value.size() - at) / kPartitionSize < partitions)
            return Invalid("the partition entries of a disk run past the end of the value");
        for (size_t i = 0; i < partitions; ++i, at += kPartitionSize) {
            const uint8_t *e = value.data() + at;
            Partition part;
            std::memcpy(part.bytes.data(), e, kPartitionSize);
            part.starting_offset = GetLe(e + kStartingOffsetField, 8);
            part.length = GetLe(e + kLengthField, 8);
            part.drive_letter = e[kDriveLetterField];
            part.assign_drive_letter = e[kAssignDriveLetterField];
            part.logical_number = static_cast<uint16_t>(GetLe(e + kLogicalNumberField, 2));
            disk.partitions.push_back(part);
        }
        r.disks.push_back(std::move(disk));
    }
    // Measured by walking the entries, not read from the header's own size field.
    r.section_size = at - section;
    r.trailer.assign(value.begin() + static_cast<ptrdiff_t>(at), value.end());
    *registry = std::move(r);
    return Outcome{};
}

std::vector<uint8_t> Encode(const Registry &registry) {
    std::vector<uint8_t> out = registry.header;
    const size_t section = out.size();
    AppendLe(&out, registry.disks.size(), 2);
    AppendLe(&out, registry.reserved, 2);
    for (const Disk &disk : registry.disks) {
        AppendLe(&out, disk.partitions.size(), 2);
        AppendLe(&out, disk.reserved, 2);
        AppendLe(&out, disk.signature, 4);
        for (const Partition &part : disk.partitions) {
            // The raw copy carries the bytes that no parsed field covers; where the two overlap,
            // the parsed field wins.
            std::array<uint8_t, kPartitionSize> e = part.bytes;
            PutLe(e.data() + kStartingOffsetField, part.starting_offset, 8);
            PutLe(e.data() + kLengthField, part.length, 8);
            e[kDriveLetterField] = part.drive_letter;
            e[kAssignDriveLetterField] = part.assign_drive_letter;
            PutLe(e.data() + kLogicalNumberField, part.logical_number, 2);
            out.insert(out.end(), e.begin(), e.end());
        }
    }
    // The header is brought up to date only when the section's size changed, so
    // that a value written back unchanged keeps every byte.
    const size_t size = out.size() - section;
    // A header too short to hold the field is left alone, as the write would land in the section.
    if (size != registry.section_size && section >= kDiskInformationSizeField + 4)
        PutLe(out.data() + kDiskInformationSizeField, size, 4);
    if (size != registry.section_size && section >= kFtInformationOffsetField + 4) {
        // A fault-tolerance section behind the disk registry moves with its end.
        uint8_t *ft = out.data() + kFtInformationOffsetField;
        const uint64_t offset = GetLe(ft, 4);
        // With the section at 100 and its size going from 50 to 80, an offset of 150 becomes 180,
        // while 120 or 0 stays.
        if (offset != 0 && offset >= section + registry.section_size)
            PutLe(ft, offset - registry.section_size + size, 4);
    }
    // Added last, because the size above must count the section alone.
    out.insert(out.end(), registry.trailer.begin(), registry.trailer.end());
    return out;
}

// An empty registry whose header points at its own end, where Encode puts the section.
Registry Fresh() {
    Registry r;
    r.header.assign(kHeaderSize, 0);
    PutLe(r.header.data(), kVersion, 4);
    PutLe(r.header.data() + kDiskInformationOffsetField, kHeaderSize, 4);
    return r;
}

// Sets parsed fields only; they reach the raw bytes when Encode runs.
Partition NewPartition(uint64_t starting_offset, uint64_t length, uint16_t logical_number) {
    Partition part;
    part.starting_offset = starting_offset;
    part.length = length;
    part.logical_number = logical_number;
    return part;
}

} // namespace tobjplat::diskreg
