// Builder of the NT 4.0 disk registry value ("Information" of "SYSTEM\Disk"),
// so that tests can write the value the library reads and know where each of
// its fields stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kit {

// Offsets inside the value's records.
constexpr size_t kDiskInformationOffsetAt = 12; // in the configuration header
constexpr size_t kEntryBytes = 52;
constexpr size_t kDriveLetterAt = 40;       // in a partition entry
constexpr size_t kAssignDriveLetterAt = 41; // in a partition entry

// A partition entry (52 bytes).
struct DiskRegistryEntry {
    int64_t start = 0;  // StartingOffset
    int64_t length = 0; // Length
    uint8_t letter = 0; // DriveLetter
    uint8_t assign = 1; // AssignDriveLetter
};

// A disk description: its head and its partition entries.
struct DiskRegistryDisk {
    uint32_t signature = 0;
    std::vector<DiskRegistryEntry> entries{};
};

// Where a built value put things, in bytes from its start.
struct DiskRegistryPlaces {
    size_t disk_count = 0;              // NumberOfDisks
    std::vector<size_t> descriptions{}; // each disk description
    std::vector<size_t> entries{};      // each partition entry, in order

    // The DriveLetter and AssignDriveLetter bytes of the entries of the given
    // indexes, in that order: what switching off their assignments changes.
    std::vector<size_t> LetterBytes(std::initializer_list<size_t> indexes) const;
};

// The value as NT 4.0 keeps it: a 44-byte configuration header pointing at the
// disk registry behind it, the disk descriptions, and `trailing` bytes of a
// fault-tolerance section. Every byte without a meaning here (the header's
// other fields, the reserved halves, the entries' other fields, the trailing
// section) holds a pattern, so that a test sees any change to it.
std::vector<uint8_t> DiskRegistryValue(const std::vector<DiskRegistryDisk> &disks,
                                       size_t trailing = 24, DiskRegistryPlaces *places = nullptr);

// The offsets at which `a` and `b` differ, over the length of the shorter.
std::vector<size_t> DifferingBytes(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

} // namespace kit
