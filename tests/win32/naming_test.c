/*
 * Link creation and regeneration of tobjlib.dll under Wine, on a prefix whose
 * only disk is the one Wine makes up (it opens, but gives no drive layout): a
 * record whose disk can't be opened, a record without slots, and a
 * regeneration that finds no disk.
 */
#include <stdio.h>
#include <string.h>

#include "tobjlib.h"
#include "wine_kit.h"

static struct {
    HMODULE module;
    __typeof__(&CreateLinksFromGUI) CreateLinksFromGUI;
    __typeof__(&RegenerateSymbolicLinks) RegenerateSymbolicLinks;
} lib;

static KitSystemDisks g_disks;

static void CreateLinksOfNullGivesZeroAndLogsNothing(void) {
    KitLogSpan span;
    KitSpanBegin(&span);
    KIT_CHECK(lib.CreateLinksFromGUI(NULL) == 0, "a null record gave success");
    KitSpanEnd(&span, GetCurrentThreadId());
    KIT_CHECK(span.count == 0, "%d messages", span.count);
}

/* A record whose disk is gone: one message with the system's error, nothing
 * changed, the handle as it was. */
static void CreateLinksOnADiskThatCannotBeOpenedGivesZero(void) {
    static const char kName[] = "PhysicalDrive97";
    const DWORD error = KitOpenError(kName);
    KIT_CHECK(error != ERROR_SUCCESS, "%s opens on this system", kName);
    static PARTINFO slot;
    memset(&slot, 0, sizeof slot);
    slot.bValid = 1;
    strcpy(slot.szNewLinkName, "NEW");
    strcpy(slot.szDevicePath, "\\Device\\Harddisk97\\Partition1");
    DISKINFO disk;
    memset(&disk, 0, sizeof disk);
    disk.hDisk = INVALID_HANDLE_VALUE;
    disk.pszDiskName = kName;
    disk.nSlots = 1;
    disk.pSlots = &slot;

    KitTexts expected = {0};
    KitAddText(&expected, "Error opening physical disk %s (Error %d)\n", kName, (int)error);
    KitLogSpan span;
    KitSpanBegin(&span);
    KIT_CHECK(lib.CreateLinksFromGUI(&disk) == 0, "a disk that can't be opened gave success");
    KitSpanEnd(&span, GetCurrentThreadId());
    KitExpectTexts(span.entries, span.count, expected.pointers, expected.count, kName);
    KIT_CHECK(disk.hDisk == INVALID_HANDLE_VALUE, "the handle changed");
    KIT_CHECK(strcmp(slot.szNewLinkName, "NEW") == 0 && slot.szLinkName[0] == '\0' &&
                  slot.szPrevLinkName[0] == '\0',
              "the slot changed");
}

/* Wine's made-up disk opens: a record of it without slots is opened and closed
 * and gives 1. */
static void CreateLinksOnADiskWithoutSlotsOpensItAndGivesOne(void) {
    KIT_CHECK(g_disks.openable[0] != '\0', "Wine lists no PhysicalDrive that opens");
    if (g_disks.openable[0] == '\0')
        return;
    DISKINFO disk;
    memset(&disk, 0, sizeof disk);
    disk.hDisk = INVALID_HANDLE_VALUE;
    disk.pszDiskName = g_disks.openable;
    KitLogSpan span;
    KitSpanBegin(&span);
    KIT_CHECK(lib.CreateLinksFromGUI(&disk) == 1, "a disk without slots gave 0");
    KitSpanEnd(&span, GetCurrentThreadId());
    KIT_CHECK(span.count == 0, "%d messages", span.count);
    KIT_CHECK(disk.hDisk == INVALID_HANDLE_VALUE, "the disk was left open");
}

/* No disk gives an inventory: the result is null, and the log holds what the
 * inventory build logs, nothing more. */
static void RegenerationWithoutDisksGivesNullWithTheBuildsMessages(void) {
    KIT_CHECK(g_disks.predictable, "these cases don't cover this system: %s", g_disks.reason);
    KitLogSpan span;
    KitSpanBegin(&span);
    DISKINFO *inventory = lib.RegenerateSymbolicLinks();
    KitSpanEnd(&span, GetCurrentThreadId());
    KIT_CHECK(inventory == NULL, "an inventory of a system without a drive layout");
    KitExpectTexts(span.entries, span.count, g_disks.messages.pointers, g_disks.messages.count,
                   "regeneration");
}

int main(void) {
    lib.module = KitLoadLibrary("tobjlib.dll");
    if (lib.module == NULL)
        return KitFinish();
    lib.CreateLinksFromGUI = KIT_BIND(lib.module, CreateLinksFromGUI);
    lib.RegenerateSymbolicLinks = KIT_BIND(lib.module, RegenerateSymbolicLinks);
    if (KitFailures() != 0)
        return KitFinish();
    KitExamineSystemDisks(&g_disks);

    KitRun("CreateLinksOfNullGivesZeroAndLogsNothing", CreateLinksOfNullGivesZeroAndLogsNothing);
    KitRun("CreateLinksOnADiskThatCannotBeOpenedGivesZero",
           CreateLinksOnADiskThatCannotBeOpenedGivesZero);
    KitRun("CreateLinksOnADiskWithoutSlotsOpensItAndGivesOne",
           CreateLinksOnADiskWithoutSlotsOpensItAndGivesOne);
    KitRun("RegenerationWithoutDisksGivesNullWithTheBuildsMessages",
           RegenerationWithoutDisksGivesNullWithTheBuildsMessages);
    FreeLibrary(lib.module);
    return KitFinish();
}
