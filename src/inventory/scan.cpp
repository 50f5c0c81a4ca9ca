// The partition layout scan: reads a disk's drive layout, checks that it is
// laid out as the cluster's raw partitions require (one extended partition in
// the master boot record, a chain of logical drives behind it) and fills one
// slot per extended boot record, probing each logical drive of an accepted type.
#include "inventory/inventory_private.h"
#include "support/alloc.h"
#include "support/log.h"

namespace {

// The drive layout in a buffer of the library, grown while the system finds it
// too small. Null (after its message) on failure.
DRIVE_LAYOUT_INFORMATION *ReadDriveLayout(DISKINFO *disk) {
    DWORD size = kLayoutStep;
    void *buffer = TobjAlloc(size);
    if (buffer == nullptr) {
        LogMessage("Error in allocation of DRIVE_LAYOUT_STRUCTURE\n");
        return nullptr;
    }
    DWORD returned = 0;
    while (!DeviceIoControl(disk->hDisk, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buffer, size,
                            &returned, nullptr)) {
        const DWORD error = GetLastError();
        TobjFree(buffer);
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            LogMessage("Error in deviceIOControl call %d, for disk \n", static_cast<int>(error));
            return nullptr;
        }
        size += kLayoutStep;
        if (size > kMaxLayoutSize) {
            LogMessage("Error: The drive layout is larger than %d bytes\n",
                       static_cast<int>(kMaxLayoutSize));
            return nullptr;
        }
        buffer = TobjAlloc(size);
        if (buffer == nullptr) {
            LogMessage("Error in allocation of DRIVE_LAYOUT_STRUCTURE\n");
            return nullptr;
        }
    }
    return static_cast<DRIVE_LAYOUT_INFORMATION *>(buffer);
}

// Linux's extended type: the Linux kernel reads a chain of logical drives
// behind it too.
constexpr BYTE kLinuxExtendedType = 0x85;

// An extended partition beside the first one: the system reads no chain behind
// it, so its logical drives are never checked against the eligible ones, which
// they may overlap.
int IsSecondExtended(const PARTITION_INFORMATION &entry) {
    return entry.PartitionType == PARTITION_EXTENDED ||
           entry.PartitionType == PARTITION_XINT13_EXTENDED ||
           entry.PartitionType == kLinuxExtendedType;
}

// Entries 0-3, the master boot record's table: an extended partition first and
// nothing the system mounts, and no other extended partition, beside it. Makes
// the slot array once entry 1 passed.
int CheckMasterTable(DISKINFO *disk, const PARTITION_INFORMATION *entries, DWORD nSlots) {
    if (entries[0].PartitionType != PARTITION_EXTENDED) {
        LogMessage("Error: First Partition of the disk must be an extended disk\n");
        LogMessage("Found the partition: %d\n", entries[0].PartitionType);
        return 0;
    }
    for (DWORD i = 1; i < kEntriesPerTable; ++i) {
        if (entries[i].RecognizedPartition) {
            LogMessage("Error: A recognized partition(%d) has been found in the first partition "
                       "table\n",
                       entries[i].PartitionType);
            return 0;
        }
        if (IsSecondExtended(entries[i])) {
            LogMessage("Error: A second extended partition(%d) has been found in the first "
                       "partition table\n",
                       entries[i].PartitionType);
            return 0;
        }
        if (i == 1) {
            disk->pSlots = static_cast<PARTINFO *>(TobjAlloc(SlotArrayBytes(nSlots)));
            if (disk->pSlots == nullptr)
                return 0;
            disk->nSlots = nSlots;
        }
    }
    return 1;
}

// Why a drive whose placement is not sound is passed over; tables are counted
// from 1, the master boot record's being the first.
void LogPlacement(BYTE placement, DWORD table) {
    const int number = static_cast<int>(table + 1);
    switch (placement) {
    case kPlacementEmpty:
        LogMessage("Error: The logical drive in partition table %d has a length of 0\n", number);
        break;
    case kPlacementCoversBootRecord:
        LogMessage("Error: The logical drive in partition table %d covers an extended boot "
                   "record\n",
                   number);
        break;
    default:
        LogMessage("Error: The logical drive in partition table %d overlaps another partition\n",
                   number);
        break;
    }
}

// The first entry of table `table` (1 or more): the logical drive of `slot`,
// placed as `placement` says. Gives 0 when the layout breaks the rules;
// *eligible is set when it passed.
int ScanLogicalDrive(DISKINFO *disk, const PARTITION_INFORMATION *entry, DWORD table,
                     BYTE placement, PARTINFO *slot, NumbersMet *met, int *eligible) {
    if (entry->RecognizedPartition && IsAcceptedType(entry->PartitionType)) {
        if (placement != kPlacementSound) {
            FillPartInfo(slot, entry, "", disk->nDiskNumber);
            slot->bValid = 0;
            LogPlacement(placement, table);
        } else if (ProbePartition(disk, entry, slot, met,
                                  &StampNameLastBytes(disk)[slot - disk->pSlots])) {
            disk->nValidSlots += 1;
            *eligible = 1;
        } else {
            FillPartInfo(slot, entry, "", disk->nDiskNumber);
            slot->bValid = 0;
        }
        return 1;
    }
    if (entry->RecognizedPartition) {
        FillPartInfo(slot, entry, "", disk->nDiskNumber);
        slot->bValid = 0;
        // Tables are counted from 1, the master boot record's being the first.
        LogMessage("Error: The first extended partition entry in partition table %d is not a "
                   "valid logical drive type\n ",
                   static_cast<int>(table + 1));
        return 1;
    }
    if (table == 1) {
        FillPartInfo(slot, entry, "", disk->nDiskNumber);
        slot->bValid = 0;
        return 1;
    }
    LogMessage("Error: The first partition entry in partition table %d is not a recognized "
               "partition\n ",
               static_cast<int>(table + 1));
    return 0;
}

// The second entry of an extended boot record's table: the link to the next one.
int CheckLink(const PARTITION_INFORMATION *entry) {
    if (entry->RecognizedPartition && entry->PartitionType != PARTITION_EXTENDED) {
        LogMessage("Error: Second Partition entry of the disk must be an extended disk\n");
        LogMessage("Found the partition: %d\n", entry->PartitionType);
        return 0;
    }
    return 1;
}

// Walks the entries of a layout with more than one table by the layout rules.
// Gives 1 when the layout passed and held an eligible partition.
int ScanEntries(DISKINFO *disk, const DRIVE_LAYOUT_INFORMATION *layout) {
    const PARTITION_INFORMATION *entries = layout->PartitionEntry;
    const DWORD tables = layout->PartitionCount / kEntriesPerTable;
    if (!CheckMasterTable(disk, entries, tables - 1))
        return 0;
    BYTE *placements = FindDrivePlacements(layout, disk->Geometry.BytesPerSector);
    if (placements == nullptr) {
        LogMessage("Error in allocation of the logical drive placements\n");
        return 0;
    }
    NumbersMet met = {};
    int eligible = 0;
    int passed = 1;
    for (DWORD table = 1; passed && table < tables; ++table) {
        const PARTITION_INFORMATION *first = &entries[table * kEntriesPerTable];
        passed = ScanLogicalDrive(disk, first, table, placements[table - 1],
                                  &disk->pSlots[table - 1], &met, &eligible) &&
                 CheckLink(first + 1);
    }
    TobjFree(placements);
    return passed && eligible;
}

} // namespace

PARTINFO *__cdecl QueryDiskPartitions(DISKINFO *pDisk) {
    DRIVE_LAYOUT_INFORMATION *layout = ReadDriveLayout(pDisk);
    if (layout == nullptr)
        return nullptr;

    const DWORD count = layout->PartitionCount;
    LogMessage("The count = %d\n", static_cast<int>(count));
    LogMessage("The signature is 0x%x\n", static_cast<unsigned>(layout->Signature));
    pDisk->dwSignature = layout->Signature;

    int passed = 0;
    if (count <= kEntriesPerTable)
        LogMessage("Number of partitions (%d) less than or equal to 4\n", static_cast<int>(count));
    else if (count % kEntriesPerTable != 0)
        LogMessage("The number of partitions (%d) is not a multiple of 4\n",
                   static_cast<int>(count));
    else
        passed = ScanEntries(pDisk, layout);

    TobjFree(layout);
    if (!passed) {
        TobjFree(pDisk->pSlots);
        pDisk->pSlots = nullptr;
        pDisk->nSlots = 0;
        return nullptr;
    }
    return pDisk->pSlots;
}
