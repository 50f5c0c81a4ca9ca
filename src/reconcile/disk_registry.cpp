// The walk of the NT 4.0 disk registry value ("Information" of "SYSTEM\Disk"):
// a configuration header, the disk registry section it points to, one disk
// description per disk with its partition entries. Fields are read and written
// through little-endian helpers at their offsets; the value comes from the
// registry, so no offset or count in it is trusted before it is checked against
// the bytes read.
#include <stdint.h>

#include "reconcile/reconcile_private.h"
#include "support/log.h"

namespace {

// Configuration header: the offset of the disk registry section.
constexpr uint64_t kDiskInformationOffsetField = 12;
constexpr uint64_t kConfigHeaderBytes = kDiskInformationOffsetField + 4;
// Disk registry section: the number of disk descriptions, then the first one.
constexpr uint64_t kDiskCountField = 0;
constexpr uint64_t kDiskRegistryHeadBytes = 4;
// Disk description: partition count and signature, then the partition entries.
constexpr uint64_t kPartitionCountField = 0;
constexpr uint64_t kSignatureField = 4;
constexpr uint64_t kDescriptionHeadBytes = 8;
// Partition entry.
constexpr uint64_t kPartitionEntryBytes = 52;
constexpr uint64_t kStartingOffsetField = 8;
constexpr uint64_t kLengthField = 16;
constexpr uint64_t kDriveLetterField = 40;
constexpr uint64_t kAssignDriveLetterField = 41;

uint16_t GetLe16(const BYTE *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t GetLe32(const BYTE *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int64_t GetLe64(const BYTE *p) {
    return static_cast<int64_t>(static_cast<uint64_t>(GetLe32(p)) |
                                static_cast<uint64_t>(GetLe32(p + 4)) << 32);
}

// Clears the assignments of the partition entries at `entries` that are
// eligible partitions of `disk`; gives 1 when one changed.
int SuppressDiskEntries(const DISKINFO *disk, BYTE *entries, unsigned count) {
    int changed = 0;
    for (unsigned i = 0; i < count; ++i) {
        BYTE *entry = entries + i * kPartitionEntryBytes;
        if (entry[kAssignDriveLetterField] == 0)
            continue;
        if (!HasInventoryPartition(disk, GetLe64(entry + kStartingOffsetField),
                                   GetLe64(entry + kLengthField)))
            continue;
        entry[kAssignDriveLetterField] = 0;
        entry[kDriveLetterField] = 0;
        changed = 1;
    }
    return changed;
}

} // namespace

int SuppressDriveLetters(DISKINFO *inventory, BYTE *value, DWORD size, int *changed) {
    *changed = 0;
    if (size < kConfigHeaderBytes) {
        LogMessage("Disk key refused: %u bytes hold no configuration header\n",
                   static_cast<unsigned>(size));
        return 0;
    }
    const uint64_t section = GetLe32(value + kDiskInformationOffsetField);
    if (section + kDiskRegistryHeadBytes > size) {
        LogMessage("Disk key refused: disk registry at %u lies outside the %u bytes read\n",
                   static_cast<unsigned>(section), static_cast<unsigned>(size));
        return 0;
    }
    const unsigned disks = GetLe16(value + section + kDiskCountField);
    uint64_t at = section + kDiskRegistryHeadBytes;
    for (unsigned d = 0; d < disks; ++d) {
        const unsigned partitions =
            at + kDescriptionHeadBytes <= size ? GetLe16(value + at + kPartitionCountField) : 0;
        const uint64_t end = at + kDescriptionHeadBytes + partitions * kPartitionEntryBytes;
        if (end > size) {
            LogMessage("Disk key refused: disk description %u of %u runs past the %u bytes read\n",
                       d + 1, disks, static_cast<unsigned>(size));
            return 0;
        }
        const DISKINFO *disk =
            partitions > 0 ? FindDiskBySignature(inventory, GetLe32(value + at + kSignatureField))
                           : nullptr;
        if (disk != nullptr &&
            SuppressDiskEntries(disk, value + at + kDescriptionHeadBytes, partitions))
            *changed = 1;
        at = end;
    }
    return 1;
}
