/*
 * The library's allocation failures under Wine, through tobjlib_heap_fault.dll
 * (the library's sources with a test source in front of the process heap): the
 * n-th allocation of a call fails, and the call must take its failure path,
 * log what it has to log and keep no block.
 *
 * Standard error goes to a file beside the program, where the test reads what
 * the library wrote there; the test's own output is on standard output.
 */
#include <stdio.h>
#include <string.h>

#include "heap_fault.h"
#include "tobjlib.h"
#include "wine_kit.h"

static struct {
    __typeof__(&GetTarvexObjects) GetTarvexObjects;
    __typeof__(&QueryOpenPhysicalDisk) QueryOpenPhysicalDisk;
    __typeof__(&DeleteAllDiskInfo) DeleteAllDiskInfo;
    __typeof__(&DeleteDiskData) DeleteDiskData;
    __typeof__(&TobjTestFailAllocation) FailAllocation;
    __typeof__(&TobjTestAllocationsFailed) AllocationsFailed;
    __typeof__(&TobjTestLiveBlocks) LiveBlocks;
} lib;

static KitSystemDisks g_disks;
static char g_stderrPath[MAX_PATH];

/* The log path is formed by the first message of the process, in a block of
 * its own; without that block the message goes to standard error behind the
 * notice, and the next message forms the path. Must run first. */
static void LogPathWithoutMemorySendsTheLineToStandardError(void) {
    KitLogRemove();
    KitLogSpan err;
    KitSpanBeginFile(&err, g_stderrPath);
    lib.FailAllocation(1);
    const DISKINFO *disk = lib.QueryOpenPhysicalDisk("Harddisk0");
    const DWORD failed = lib.AllocationsFailed();
    lib.FailAllocation(0);
    KitSpanEndAfter(&err, GetCurrentThreadId(), "Couldn't open logfile ");
    KIT_CHECK(disk == NULL, "Harddisk0 was opened");
    KIT_CHECK(failed == 1, "%lu allocations failed", failed);
    static const char *const kFirst[] = {"Error opening physical disk Harddisk0 (Error 123)\n"};
    KitExpectTexts(err.entries, err.count, kFirst, 1, "standard error");
    KIT_CHECK(GetFileAttributesA(KitLogPath()) == INVALID_FILE_ATTRIBUTES,
              "%s exists without a log path", KitLogPath());

    KitLogSpan log;
    KitSpanBegin(&log);
    KitSpanBeginFile(&err, g_stderrPath);
    lib.QueryOpenPhysicalDisk("Harddisk1");
    KitSpanEnd(&log, GetCurrentThreadId());
    KitSpanEnd(&err, GetCurrentThreadId());
    static const char *const kSecond[] = {"Error opening physical disk Harddisk1 (Error 123)\n"};
    KitExpectTexts(log.entries, log.count, kSecond, 1, "the log, once its path was formed");
    KIT_CHECK(err.count == 0, "%d more messages on standard error", err.count);
}

/* A record costs one block for itself and one for its sector buffer. */
static void DiskRecordWithoutMemoryKeepsNoBlock(void) {
    KIT_CHECK(g_disks.openable[0] != '\0', "Wine lists no PhysicalDrive that opens");
    if (g_disks.openable[0] == '\0')
        return;
    static const char *const kRecordMessage[] = {"Error in malloc of DISKINFO structure\n"};
    const struct {
        DWORD nth;
        int gives;                 /* 1: the record is made (the fault never fires) */
        const char *const *texts;
        int count;
    } kCases[] = {
        {1, 0, kRecordMessage, 1},
        {2, 0, NULL, 0},
        {3, 1, NULL, 0},
    };
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const LONG live = lib.LiveBlocks();
        KitLogSpan span;
        KitSpanBegin(&span);
        lib.FailAllocation(kCases[i].nth);
        DISKINFO *disk = lib.QueryOpenPhysicalDisk(g_disks.openable);
        const DWORD failed = lib.AllocationsFailed();
        lib.FailAllocation(0);
        KitSpanEnd(&span, GetCurrentThreadId());
        KIT_CHECK((disk != NULL) == kCases[i].gives, "allocation %lu: record %p", kCases[i].nth,
                  (void *)disk);
        KIT_CHECK(failed == (kCases[i].gives ? 0u : 1u), "allocation %lu: %lu failed",
                  kCases[i].nth, failed);
        KitExpectTexts(span.entries, span.count, kCases[i].texts, kCases[i].count,
                       "record allocation");
        lib.DeleteAllDiskInfo(disk);
        KIT_CHECK(lib.LiveBlocks() == live, "allocation %lu: %ld blocks kept", kCases[i].nth,
                  lib.LiveBlocks() - live);
    }
}

/* Whether `text` is a message the build may log when an allocation fails, or
 * one of the system's answers. */
static int IsInventoryMessage(const char *text) {
    static const char *const kAllocation[] = {
        "Error obtaining physical drives\n",
        "Error in malloc of DISKINFO structure\n",
        "Error in allocation of DRIVE_LAYOUT_STRUCTURE\n",
    };
    for (size_t i = 0; i < sizeof kAllocation / sizeof kAllocation[0]; ++i)
        if (strcmp(text, kAllocation[i]) == 0)
            return 1;
    for (int i = 0; i < g_disks.messages.count; ++i)
        if (strcmp(text, g_disks.messages.text[i]) == 0)
            return 1;
    return 0;
}

/* Each allocation of an inventory build fails in turn, until the build runs
 * without a fault: every run gives null and keeps no block. */
static void InventoryBuildSweepKeepsNoBlock(void) {
    KIT_CHECK(g_disks.predictable, "these cases don't cover this system: %s", g_disks.reason);
    static const char *const kNoNames[] = {"Error obtaining physical drives\n"};
    DWORD nth = 1;
    for (; nth <= 64; ++nth) {
        const LONG live = lib.LiveBlocks();
        KitLogSpan span;
        KitSpanBegin(&span);
        lib.FailAllocation(nth);
        DISKINFO *inventory = lib.GetTarvexObjects();
        const DWORD failed = lib.AllocationsFailed();
        lib.FailAllocation(0);
        KitSpanEnd(&span, GetCurrentThreadId());
        KIT_CHECK(inventory == NULL, "allocation %lu: an inventory", nth);
        lib.DeleteAllDiskInfo(inventory);
        KIT_CHECK(lib.LiveBlocks() == live, "allocation %lu: %ld blocks kept", nth,
                  lib.LiveBlocks() - live);
        if (failed == 0) {
            KitExpectTexts(span.entries, span.count, g_disks.messages.pointers,
                           g_disks.messages.count, "build without a fault");
            break;
        }
        /* The device list and the name buffer come first. */
        if (nth <= 2)
            KitExpectTexts(span.entries, span.count, kNoNames, 1, "listing without memory");
        for (int i = 0; i < span.count; ++i)
            KIT_CHECK(IsInventoryMessage(span.entries[i].text), "allocation %lu: \"%s\"", nth,
                      span.entries[i].text);
    }
    KIT_CHECK(nth > 2 && nth <= 64, "the sweep ended after %lu allocations", nth);
}

/* Without memory for its zero block the wipe does nothing: no write, no
 * message (a closed disk would log its failed write), no block kept. */
static void WipeWithoutMemoryDoesNothing(void) {
    PARTINFO slot;
    memset(&slot, 0, sizeof slot);
    slot.bValid = 1;
    DISKINFO disk;
    memset(&disk, 0, sizeof disk);
    disk.hDisk = INVALID_HANDLE_VALUE;
    disk.Geometry.TracksPerCylinder = 255;
    disk.Geometry.BytesPerSector = 512;
    disk.nSlots = 1;
    disk.pSlots = &slot;
    const LONG live = lib.LiveBlocks();
    KitLogSpan span;
    KitSpanBegin(&span);
    lib.FailAllocation(1);
    const int result = lib.DeleteDiskData(&disk);
    const DWORD failed = lib.AllocationsFailed();
    lib.FailAllocation(0);
    KitSpanEnd(&span, GetCurrentThreadId());
    KIT_CHECK(result == 0, "the wipe gave %d", result);
    KIT_CHECK(failed == 1, "%lu allocations failed", failed);
    KIT_CHECK(span.count == 0, "%d messages", span.count);
    KIT_CHECK(lib.LiveBlocks() == live, "%ld blocks kept", lib.LiveBlocks() - live);
}

int main(void) {
    snprintf(g_stderrPath, sizeof g_stderrPath, "%s", KitLogPath());
    strcpy(strrchr(g_stderrPath, '.'), ".stderr");
    KIT_CHECK(freopen(g_stderrPath, "w", stderr) != NULL, "can't send standard error to %s",
              g_stderrPath);

    HMODULE module = KitLoadLibrary("tobjlib_heap_fault.dll");
    if (module == NULL)
        return KitFinish();
    lib.GetTarvexObjects = KIT_BIND(module, GetTarvexObjects);
    lib.QueryOpenPhysicalDisk = KIT_BIND(module, QueryOpenPhysicalDisk);
    lib.DeleteAllDiskInfo = KIT_BIND(module, DeleteAllDiskInfo);
    lib.DeleteDiskData = KIT_BIND(module, DeleteDiskData);
    lib.FailAllocation = KIT_BIND(module, TobjTestFailAllocation);
    lib.AllocationsFailed = KIT_BIND(module, TobjTestAllocationsFailed);
    lib.LiveBlocks = KIT_BIND(module, TobjTestLiveBlocks);
    if (KitFailures() != 0)
        return KitFinish();
    KitExamineSystemDisks(&g_disks);

    KitRun("LogPathWithoutMemorySendsTheLineToStandardError",
           LogPathWithoutMemorySendsTheLineToStandardError);
    KitRun("DiskRecordWithoutMemoryKeepsNoBlock", DiskRecordWithoutMemoryKeepsNoBlock);
    KitRun("InventoryBuildSweepKeepsNoBlock", InventoryBuildSweepKeepsNoBlock);
    KitRun("WipeWithoutMemoryDoesNothing", WipeWithoutMemoryDoesNothing);
    FreeLibrary(module);
    return KitFinish();
}
