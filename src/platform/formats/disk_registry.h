// The disk registry value of a node: HKEY_LOCAL_MACHINE\SYSTEM\Disk, value
// "Information", in which NT keeps the drive letter of each partition and
// whether it gives one at all. This module alone reads and writes its bytes.
//
// All integers are little-endian; offsets are in bytes.
//
// Configuration header, at the start of the value (28 bytes when made here):
//    0  u32  Version                 1
//    4  u32  CheckSum                0: not kept, never checked
//    8  u8   DirtyShutdown           0; bytes 9-11 are 0
//   12  u32  DiskInformationOffset   where the disk registry section starts (28)
//   16  u32  DiskInformationSize     bytes of the disk registry section
//   20  u32  FtInformationOffset     the fault-tolerance section, 0 for none
//   24  u32  FtInformationSize       its bytes, 0 for none
// Disk registry section, at DiskInformationOffset:
//    0  u16  NumberOfDisks
//    2  u16  reserved (0)
//    4       the disk descriptions, one behind the other
// Disk description, 8 + 52 x NumberOfPartitions bytes:
//    0  u16  NumberOfPartitions
//    2  u16  reserved (0)
//    4  u32  Signature               the disk signature of the MBR (bytes 440-443)
//    8       the partition entries
// Partition entry, 52 bytes:
//    0  u32  FtType                  0: not a member of a fault-tolerance set
//    4  u32  FtState                 0
//    8  i64  StartingOffset          byte offset of the partition on the disk
//   16  i64  Length                  byte length of the partition
//   24  i64  FtLength                0
//   32       8 reserved bytes (0)
//   40  u8   DriveLetter             the letter last given, ASCII 'C'..'Z'; 0: none
//   41  u8   AssignDriveLetter       nonzero: the system gives the partition a letter
//   42  u16  LogicalNumber           the partition number when the entry was made
//   44       8 reserved bytes (0)
//
// A value read here is written back byte for byte, apart from what the caller
// changed: bytes of the header that this module does not name, the reserved
// fields, and whatever follows the disk registry section (a fault-tolerance
// section) are kept.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tobjplat/win32/base.h"

namespace tobjplat::diskreg {

inline constexpr size_t kHeaderSize = 28;
inline constexpr size_t kDiskInformationOffsetField = 12;
inline constexpr size_t kDiskInformationSizeField = 16;
inline constexpr size_t kFtInformationOffsetField = 20;
inline constexpr size_t kSectionHeadSize = 4;
inline constexpr size_t kDiskHeadSize = 8;
inline constexpr size_t kPartitionSize = 52;
inline constexpr size_t kStartingOffsetField = 8;
inline constexpr size_t kLengthField = 16;
inline constexpr size_t kDriveLetterField = 40;
inline constexpr size_t kAssignDriveLetterField = 41;
inline constexpr size_t kLogicalNumberField = 42;

struct Partition {
    uint64_t starting_offset = 0;
    uint64_t length = 0;
    uint8_t drive_letter = 0;
    uint8_t assign_drive_letter = 1;
    uint16_t logical_number = 0;
    // The entry as read (zeros for a new one); the fields above go over it.
    std::array<uint8_t, kPartitionSize> bytes{};
};

struct Disk {
    uint32_t signature = 0;
    uint16_t reserved = 0;
    std::vector<Partition> partitions;
};

struct Registry {
    std::vector<uint8_t> header; // the bytes in front of the disk registry section
    uint16_t reserved = 0;
    std::vector<Disk> disks;
    std::vector<uint8_t> trailer; // the bytes behind it
    size_t section_size = 0;      // of the section as read: where the trailer began
};

// ERROR_SUCCESS, or ERROR_INVALID_DATA with a one-line reason (a static string).
struct Outcome {
    DWORD error = ERROR_SUCCESS;
    const char *why = "";
};

// Reads a value. Every offset and count is checked against the value's bytes.
Outcome Decode(const std::vector<uint8_t> &value, Registry *registry);

// The value's bytes: the header, the section, the trailer. When the section's
// size changed, the header's DiskInformationSize is brought up to date and its
// FtInformationOffset, if it pointed behind the section, moved along.
std::vector<uint8_t> Encode(const Registry &registry);

// A registry of no disks with the 28-byte header above.
Registry Fresh();

// A new entry: the partition gets a letter, none recorded yet.
Partition NewPartition(uint64_t starting_offset, uint64_t length, uint16_t logical_number);

} // namespace tobjplat::diskreg
