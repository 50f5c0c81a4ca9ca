// Where the layout places each logical drive: a drive that has no length, covers
// an extended boot record or shares sectors with another partition can't be
// handed out as a raw partition, since writing it would destroy a partition
// table, a stamp or another partition's data.
//
// The drives and the EBRs are sorted by offset once per scan, so a layout of
// thousands of drives is checked in n log n steps, with one block of storage.
#include <algorithm>

#include "inventory/inventory_private.h"
#include "support/alloc.h"

namespace {

// The bytes [first, end) of a partition, and the slot whose drive it is.
struct Extent {
    LONGLONG first;
    LONGLONG end;
    DWORD slot;
};

constexpr DWORD kNoSlot = 0xFFFFFFFFu;

int IsExtendedType(BYTE type) {
    return type == PARTITION_EXTENDED || type == PARTITION_XINT13_EXTENDED;
}

// Offsets of the working arrays inside the one block, each aligned for its type.
SIZE_T AlignUp(SIZE_T size, SIZE_T alignment) { return (size + alignment - 1) / alignment * alignment; }

struct Storage {
    SIZE_T bootRecords; // offset of the EBR offsets
    SIZE_T extents;     // offset of the partition extents
    SIZE_T size;
};

Storage Measure(DWORD nSlots, DWORD nBootRecords, DWORD nExtents) {
    Storage s;
    s.bootRecords = AlignUp(nSlots, alignof(LONGLONG));
    s.extents = AlignUp(s.bootRecords + sizeof(LONGLONG) * SIZE_T{nBootRecords}, alignof(Extent));
    s.size = s.extents + sizeof(Extent) * SIZE_T{nExtents};
    return s;
}

// An EBR begins where the master boot record's extended entry starts (table 1)
// and where each link of an EBR points (the tables behind it).
int IsBootRecordEntry(DWORD index, const PARTITION_INFORMATION &entry) {
    return IsExtendedType(entry.PartitionType) && (index == 0 || index >= kEntriesPerTable);
}

// A partition holding data: in use, not extended, with a length.
int IsDataEntry(const PARTITION_INFORMATION &entry) {
    return entry.PartitionType != PARTITION_ENTRY_UNUSED && !IsExtendedType(entry.PartitionType) &&
           entry.PartitionLength.QuadPart > 0;
}

// Marks the slot of every extent that shares bytes with another one. Sorted by
// start, an extent overlaps an earlier one exactly when it starts before the
// furthest end so far, and then it overlaps the extent of that end too.
void MarkOverlaps(Extent *extents, DWORD count, BYTE *placements) {
    std::sort(extents, extents + count,
              [](const Extent &a, const Extent &b) { return a.first < b.first; });
    DWORD furthest = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (i > 0 && extents[i].first < extents[furthest].end) {
            for (DWORD k : {i, furthest})
                if (extents[k].slot != kNoSlot)
                    placements[extents[k].slot] = kPlacementOverlapsPartition;
        }
        if (i == 0 || extents[i].end > extents[furthest].end)
            furthest = i;
    }
}

// 1 when the bytes [first, end) hold a sector of one of the sorted EBRs.
int CoversBootRecord(const LONGLONG *bootRecords, DWORD count, LONGLONG first, LONGLONG end,
                     DWORD bytesPerSector) {
    const LONGLONG *next =
        std::upper_bound(bootRecords, bootRecords + count, first - LONGLONG{bytesPerSector});
    return next != bootRecords + count && *next < end;
}

} // namespace

BYTE *FindDrivePlacements(const DRIVE_LAYOUT_INFORMATION *layout, DWORD bytesPerSector) {
    const DWORD count = layout->PartitionCount;
    const PARTITION_INFORMATION *entries = layout->PartitionEntry;
    const DWORD nSlots = count / kEntriesPerTable - 1;
    DWORD nBootRecords = 0;
    DWORD nExtents = 0;
    for (DWORD i = 0; i < count; ++i) {
        nBootRecords += static_cast<DWORD>(IsBootRecordEntry(i, entries[i]));
        nExtents += static_cast<DWORD>(IsDataEntry(entries[i]));
    }
    const Storage storage = Measure(nSlots, nBootRecords, nExtents);
    BYTE *block = static_cast<BYTE *>(TobjAlloc(storage.size));
    if (block == nullptr)
        return nullptr;
    BYTE *placements = block; // zero-filled: every drive sound until found otherwise
    LONGLONG *bootRecords = reinterpret_cast<LONGLONG *>(block + storage.bootRecords);
    Extent *extents = reinterpret_cast<Extent *>(block + storage.extents);

    DWORD b = 0;
    DWORD x = 0;
    for (DWORD i = 0; i < count; ++i) {
        const PARTITION_INFORMATION &e = entries[i];
        if (IsBootRecordEntry(i, e))
            bootRecords[b++] = e.StartingOffset.QuadPart;
        if (IsDataEntry(e)) {
            const int drive = i >= kEntriesPerTable && i % kEntriesPerTable == 0;
            extents[x++] = Extent{e.StartingOffset.QuadPart,
                                  e.StartingOffset.QuadPart + e.PartitionLength.QuadPart,
                                  drive ? i / kEntriesPerTable - 1 : kNoSlot};
        }
    }
    MarkOverlaps(extents, nExtents, placements);
    std::sort(bootRecords, bootRecords + nBootRecords);

    // Of several reasons, the one that says most about the drive itself wins.
    for (DWORD k = 0; k < nSlots; ++k) {
        const PARTITION_INFORMATION &drive = entries[(k + 1) * kEntriesPerTable];
        const LONGLONG first = drive.StartingOffset.QuadPart;
        if (drive.PartitionLength.QuadPart <= 0)
            placements[k] = kPlacementEmpty;
        else if (CoversBootRecord(bootRecords, nBootRecords, first,
                                  first + drive.PartitionLength.QuadPart, bytesPerSector))
            placements[k] = kPlacementCoversBootRecord;
    }
    return placements;
}
