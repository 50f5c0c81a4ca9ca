// The MBR/EBR partition-table format: one parser and one writer, both working on
// a disk through a small sector interface, so that the raw-disk requests and the
// fuzzer drive the same code.
#pragma once

#include <cstdint>
#include <vector>

#include "tobjplat/win32/base.h"
#include "winioctl.h"

namespace tobjplat::layout {

// Whole-sector access to a disk. Read and Write move one sector of
// sector_size() bytes at sector `lba` (< sector_count()) and give a Win32 code.
class SectorDevice {
public:
    virtual ~SectorDevice() = default;
    virtual uint32_t sector_size() const = 0;
    virtual uint64_t sector_count() const = 0;
    virtual DWORD Read(uint64_t lba, uint8_t *sector) = 0;
    virtual DWORD Write(uint64_t lba, const uint8_t *sector) = 0;
};

struct Layout {
    DWORD signature = 0;
    // In NT order: four entries for the MBR, then four per EBR of the chain.
    std::vector<PARTITION_INFORMATION> entries;
};

// The outcome of a parse or write: ERROR_SUCCESS, or an error code with a
// one-line reason (a static string) for the rejection.
struct Outcome {
    DWORD error = ERROR_SUCCESS;
    const char *why = "";
};

// Reads the MBR and its chain of EBRs (behind the first MBR entry of type 5 or
// 15; a chain behind any other entry is not read). Partition numbers are the
// layout's own (1, 2, 3 ... over entries neither empty nor extended). A corrupt
// chain gives ERROR_DISK_CORRUPT; a failed read gives the device's code. The
// entries at places 2 and 3 of an EBR never make it corrupt: one that does not
// lie inside the extended partition (a link: that leads to no new EBR inside
// it) is given as an empty (all-zero) entry.
Outcome Parse(SectorDevice &disk, Layout *layout);

struct Chs {
    uint32_t tracks_per_cylinder;
    uint32_t sectors_per_track;
};

// Rewrites bytes 446-511 of the MBR and of each EBR placed by `layout.entries`
// (a multiple of four, in the order Parse gives) whose table has an entry with
// RewritePartition set, and with the MBR its signature (bytes 440-443); every
// other byte of those sectors is kept as the sector holds it when it is read,
// right before its write, and a sector that would not change is not written.
// Everything is checked before the first write: a layout the disk cannot hold,
// or one that Parse would not read back, gives ERROR_INVALID_PARAMETER and
// writes nothing. Every layout that Parse gives is taken. CHS fields come from
// `geometry`.
Outcome Write(SectorDevice &disk, const Chs &geometry, const Layout &layout);

} // namespace tobjplat::layout
