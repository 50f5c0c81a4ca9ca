/*
 * Removal and view change detection of tobjlib.dll under Wine, on a prefix
 * whose only disk is the one Wine makes up (it opens, but gives no drive
 * layout): records made here whose disk is closed or gone, records without
 * slots, and a view compared with a system that has no eligible partition.
 */
#include <stdio.h>
#include <string.h>

#include "tobjlib.h"
#include "wine_kit.h"

static struct {
    HMODULE module;
    __typeof__(&DeleteAllDosDevices) DeleteAllDosDevices;
    __typeof__(&DeleteAllDriveLettersForPartition) DeleteAllDriveLettersForPartition;
    __typeof__(&DeleteDiskData) DeleteDiskData;
    __typeof__(&HasViewChanged) HasViewChanged;
} lib;

static KitSystemDisks g_disks;
static PARTINFO g_slot;
static DISKINFO g_disk;

/* A record of a disk that is not there, with one eligible slot; with the
 * geometry of Wine's made-up disk. */
static DISKINFO *GoneDisk(void) {
    memset(&g_slot, 0, sizeof g_slot);
    g_slot.bValid = 1;
    g_slot.bLinked = 1;
    strcpy(g_slot.szLinkName, "tobjgone");
    strcpy(g_slot.szDevicePath, "\\Device\\Harddisk97\\Partition1");
    g_slot.StartingOffset.QuadPart = 1 << 20;
    g_slot.HiddenSectors = 63;
    g_slot.PartitionLength.QuadPart = 1 << 20;
    g_slot.PartitionNumber = 1;
    g_slot.DiskNumber = 97;
    memset(&g_disk, 0, sizeof g_disk);
    g_disk.hDisk = INVALID_HANDLE_VALUE;
    g_disk.pszDiskName = "PhysicalDrive97";
    g_disk.nDiskNumber = 97;
    g_disk.dwSignature = 0x70B70B01u;
    g_disk.Geometry.TracksPerCylinder = 255;
    g_disk.Geometry.SectorsPerTrack = 63;
    g_disk.Geometry.BytesPerSector = 512;
    g_disk.nSlots = 1;
    g_disk.nValidSlots = 1;
    g_disk.pSlots = &g_slot;
    return &g_disk;
}

/* A closed disk is never written: the wipe fails at its first block with the
 * code of an invalid handle, and the record stays closed. */
static void WipeOfAClosedDiskGivesZeroAndLogsTheInvalidHandle(void) {
    DISKINFO *disk = GoneDisk();
    KitTexts expected = {0};
    KitAddText(&expected, "Error in Write of first sector error (%d)\n", (int)ERROR_INVALID_HANDLE);
    KitLogSpan span;
    KitSpanBegin(&span);
    KIT_CHECK(lib.DeleteDiskData(disk) == 0, "the wipe of a closed disk gave 1");
    KitSpanEnd(&span, GetCurrentThreadId());
    KitExpectTexts(span.entries, span.count, expected.pointers, expected.count, "closed disk");
    KIT_CHECK(disk->hDisk == INVALID_HANDLE_VALUE, "the handle changed");
}

/* A geometry without tracks gives no block: nothing is written or logged. */
static void WipeWithoutABlockGivesZeroAndLogsNothing(void) {
    DISKINFO *disk = GoneDisk();
    disk->Geometry.TracksPerCylinder = 0;
    KitLogSpan span;
    KitSpanBegin(&span);
    KIT_CHECK(lib.DeleteDiskData(disk) == 0, "a wipe without a block gave 1");
    KitSpanEnd(&span, GetCurrentThreadId());
    KIT_CHECK(span.count == 0, "%d messages", span.count);
}

static void RemovalsWithoutSlotsGiveZeroAndLogNothing(void) {
    DISKINFO *disk = GoneDisk();
    disk->pSlots = NULL;
    disk->nSlots = 0;
    KitLogSpan span;
    KitSpanBegin(&span);
    KIT_CHECK(lib.DeleteAllDosDevices(NULL, 0) == 0, "a null record gave nonzero");
    KIT_CHECK(lib.DeleteAllDosDevices(disk, 1) == 0, "a record without slots gave nonzero");
    KIT_CHECK(lib.DeleteAllDriveLettersForPartition(disk) == 0,
              "the letters of a record without slots gave nonzero");
    KitSpanEnd(&span, GetCurrentThreadId());
    KIT_CHECK(span.count == 0, "%d messages", span.count);
}

/* With flag 1 and no pending name, no slot is handled: the system's names
 * are listed and left alone. */
static void RemovalOfPendingNamesWithoutOneChangesNothing(void) {
    DISKINFO *disk = GoneDisk();
    KitLogSpan span;
    KitSpanBegin(&span);
    KIT_CHECK(lib.DeleteAllDosDevices(disk, 1) == 0, "the removal gave nonzero");
    KitSpanEnd(&span, GetCurrentThreadId());
    KIT_CHECK(span.count == 0, "%d messages", span.count);
    KIT_CHECK(KitOpenError(g_disks.openable) == ERROR_SUCCESS, "%s no longer opens",
              g_disks.openable);
}

/* No eligible partition on this system: a null view is unchanged, and the
 * log holds what the inventory build logs, nothing more. */
static void NullViewOfASystemWithoutPartitionsIsUnchanged(void) {
    KIT_CHECK(g_disks.predictable, "these cases don't cover this system: %s", g_disks.reason);
    KitLogSpan span;
    KitSpanBegin(&span);
    KIT_CHECK(lib.HasViewChanged(NULL) == 0, "a null view changed");
    KitSpanEnd(&span, GetCurrentThreadId());
    KitExpectTexts(span.entries, span.count, g_disks.messages.pointers, g_disks.messages.count,
                   "view of nothing");
}

/* A view disk that no present disk has is gone: the result is 1 and the view
 * keeps its records. */
static void ViewOfAGoneDiskHasChanged(void) {
    KIT_CHECK(g_disks.predictable, "these cases don't cover this system: %s", g_disks.reason);
    DISKINFO *view = GoneDisk();
    KIT_CHECK(lib.HasViewChanged(view) == 1, "a gone disk left the view unchanged");
    KIT_CHECK(view->nSlots == 1 && view->pSlots == &g_slot &&
                  strcmp(g_slot.szLinkName, "tobjgone") == 0 && g_slot.bMark == 0,
              "the view changed");
}

int main(void) {
    lib.module = KitLoadLibrary("tobjlib.dll");
    if (lib.module == NULL)
        return KitFinish();
    lib.DeleteAllDosDevices = KIT_BIND(lib.module, DeleteAllDosDevices);
    lib.DeleteAllDriveLettersForPartition = KIT_BIND(lib.module, DeleteAllDriveLettersForPartition);
    lib.DeleteDiskData = KIT_BIND(lib.module, DeleteDiskData);
    lib.HasViewChanged = KIT_BIND(lib.module, HasViewChanged);
    if (KitFailures() != 0)
        return KitFinish();
    KitExamineSystemDisks(&g_disks);

    KitRun("WipeOfAClosedDiskGivesZeroAndLogsTheInvalidHandle",
           WipeOfAClosedDiskGivesZeroAndLogsTheInvalidHandle);
    KitRun("WipeWithoutABlockGivesZeroAndLogsNothing", WipeWithoutABlockGivesZeroAndLogsNothing);
    KitRun("RemovalsWithoutSlotsGiveZeroAndLogNothing", RemovalsWithoutSlotsGiveZeroAndLogNothing);
    KitRun("RemovalOfPendingNamesWithoutOneChangesNothing",
           RemovalOfPendingNamesWithoutOneChangesNothing);
    KitRun("NullViewOfASystemWithoutPartitionsIsUnchanged",
           NullViewOfASystemWithoutPartitionsIsUnchanged);
    KitRun("ViewOfAGoneDiskHasChanged", ViewOfAGoneDiskHasChanged);
    FreeLibrary(lib.module);
    return KitFinish();
}
