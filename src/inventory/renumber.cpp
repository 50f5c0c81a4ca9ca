// Renumbering: the drive layout is handed back with every entry marked for
// rewriting, and the system rewrites the partition tables and numbers the
// partitions afresh.
#include "inventory/inventory_private.h"
#include "support/alloc.h"
#include "support/log.h"

namespace {

// Offsets and lengths are shown as their low 32 bits.
int Low32(const LARGE_INTEGER &value) { return static_cast<int>(value.u.LowPart); }

void LogPlacement(const PARTITION_INFORMATION *entry) {
    LogMessage("Partition Starting offset: %d\n", Low32(entry->StartingOffset));
    LogMessage("Partition Hidden sectors : %d\n", static_cast<int>(entry->HiddenSectors));
    LogMessage("Partition Length of partition is  %d\n", Low32(entry->PartitionLength));
}

// Logs one entry without changing it. Unused entries print nothing, so the log can show fewer
// entries than the count.
void LogEntry(const PARTITION_INFORMATION *entry) {
    const int number = static_cast<int>(entry->PartitionNumber);
    if (entry->PartitionType == PARTITION_ENTRY_UNUSED)
        return;
    if (entry->PartitionType == PARTITION_EXTENDED) {
        LogMessage("---------Extended Partition------------\n");
        LogPlacement(entry);
    } else if (entry->RecognizedPartition) {
        LogMessage("---> Partition number %d is recognized\n", number);
        LogMessage("Partition number: %d\n", number);
        LogMessage("Partition type:   %d\n", entry->PartitionType);
        LogPlacement(entry);
    } else {
        LogMessage("---> Partition number %d is NOT recognized\n", number);
    }
}

} // namespace

// A result of 1 means only that the system accepted the request. The record's slots keep the
// numbers of the last scan, which ExamineDisk compares with a fresh scan to see whether anything
// changed. The handle stays open on every path, and the caller closes it.
int RewriteDriveLayout(DISKINFO *disk) {
    if (disk->hDisk == INVALID_HANDLE_VALUE)
        return 0;
    // Sized from the layout the scan saw, with room for a few entries more.
    const DWORD size = disk->nSlots * kRewriteBytesPerSlot + kRewriteBaseBytes;
    // With 3 slots the size is 3 * 128 + 1192 = 1576 bytes: an 8-byte header and 49 entries of 32
    // bytes, 16 for the four tables and 33 to spare.
    DRIVE_LAYOUT_INFORMATION *layout = static_cast<DRIVE_LAYOUT_INFORMATION *>(TobjAlloc(size));
    if (layout == nullptr) {
        LogMessage("Error in allocation of DRIVE_LAYOUT_STRUCTURE\n");
        return 0;
    }

    DWORD returned = 0;
    if (!DeviceIoControl(disk->hDisk, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, layout, size,
                         &returned, nullptr)) {
        LogMessage("Get drive Layout returned error = %d\n", static_cast<int>(GetLastError()));
        TobjFree(layout);
        return 0;
    }
    LogMessage("The number of bytes = %d\n", static_cast<int>(returned));
    LogMessage("The count = %d\n", static_cast<int>(layout->PartitionCount));
    LogMessage("The signature is 0x%x\n", static_cast<unsigned>(layout->Signature));

    // Counted from the bytes received, not from PartitionCount, so the loop stays within what the
    // system filled: 520 bytes give (520 - 8) / 32 = 16 entries. The test keeps the unsigned
    // subtraction from wrapping when less than a header arrives.
    const DWORD entries =
        returned > kLayoutHeaderBytes ? (returned - kLayoutHeaderBytes) / sizeof(PARTITION_INFORMATION)
                                      : 0;
    PARTITION_INFORMATION *entry = layout->PartitionEntry;
    for (DWORD i = 0; i < entries; ++i) {
        entry[i].RewritePartition = TRUE;
        LogEntry(&entry[i]);
    }

    DWORD ignored = 0;
    int result = 0;
    // Exactly the bytes received go back, so the count and signature return as they were read and
    // only the rewrite marks are set here.
    if (DeviceIoControl(disk->hDisk, IOCTL_DISK_SET_DRIVE_LAYOUT, layout, returned, nullptr, 0,
                        &ignored, nullptr)) {
        LogMessage("Set drive return true\n");
        result = 1;
    } else {
        LogMessage("Set drive return error = %d\n", static_cast<int>(GetLastError()));
    }
    TobjFree(layout);
    return result;
}
