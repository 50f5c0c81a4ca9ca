/*
 * tobjlib.dll under Wine: loaded by LoadLibraryA, bound by export name, and run
 * on a Wine prefix whose only disk is the one Wine makes up (it lists
 * PhysicalDrive0, opens it and reports a geometry, but gives no drive layout).
 *
 * Usage: tobjlib_wine_test EXPORT... (the names the DLL must export)
 */
#include <stdio.h>
#include <string.h>

#include "tobjlib.h"
#include "wine_kit.h"

/* Calls the DLL through a table of function pointers and checks return values, records and logged
   messages against what the system itself answers. main fills the table and g_disks before the
   first case, because the cases share both. A case that looks at messages opens a log span, makes
   the call, closes the span with the id of the thread that made it, and compares the span's texts
   with an expected list. */
static struct {
    HMODULE module;
    __typeof__(&GetTarvexObjects) GetTarvexObjects;
    __typeof__(&QueryOpenPhysicalDisk) QueryOpenPhysicalDisk;
    __typeof__(&QueryDiskPartitions) QueryDiskPartitions;
    __typeof__(&DeleteAllDiskInfo) DeleteAllDiskInfo;
    __typeof__(&ResetPartitionInfo) ResetPartitionInfo;
} lib;

/* Filled once in main and only read by the cases: the name, number and geometry of a disk that
   opens, and the messages an inventory build should log. */
static KitSystemDisks g_disks;
static int g_exportCount;
/* Points into argv just past the program's name, so "tobjlib_wine_test A B" gives a count of 2
   with "A" at index 0. */
static char **g_exports;

static void EveryExportIsFoundByItsUndecoratedName(void) {
    /* Without this check an empty list would pass, since the loop below would have no rounds. */
    KIT_CHECK(g_exportCount > 0, "no export names given");
    for (int i = 0; i < g_exportCount; ++i) {
        char decorated[128];
        KIT_CHECK(GetProcAddress(lib.module, g_exports[i]) != NULL, "%s is not exported",
                  g_exports[i]);
        /* A __cdecl function on 32-bit Windows carries a leading underscore in its symbol name, so
           that form is looked up too and must be absent. The buffer holds names of up to 126
           characters besides the underscore and the terminator. */
        snprintf(decorated, sizeof decorated, "_%s", g_exports[i]);
        KIT_CHECK(GetProcAddress(lib.module, decorated) == NULL, "%s is exported decorated",
                  decorated);
    }
}

static void FirstMessageAppendsToTheLogBesideTheProgram(void) {
    static const char kEarlier[] = "a line from before\r\n";
    static char bytes[1 << 16];
    KitLogRemove();
    /* Binary mode keeps "\r\n" as two bytes; text mode would write an extra carriage return and
       the comparison at the end would fail. */
    FILE *log = fopen(KitLogPath(), "wb");
    KIT_CHECK(log != NULL, "can't write %s", KitLogPath());
    if (log == NULL)
        return;
    fputs(kEarlier, log);
    /* Closing flushes the line to the file before the library adds its own messages. */
    fclose(log);

    KitLogSpan span;
    KitSpanBegin(&span);
    KIT_CHECK(lib.QueryOpenPhysicalDisk("Harddisk0") == NULL, "Harddisk0 was opened");
    KIT_CHECK(lib.QueryOpenPhysicalDisk("Harddisk1") == NULL, "Harddisk1 was opened");
    KitSpanEnd(&span, GetCurrentThreadId());

    static const char *const kExpected[] = {
        "Error opening physical disk Harddisk0 (Error 123)\n",
        "Error opening physical disk Harddisk1 (Error 123)\n",
    };
    KitExpectTexts(span.entries, span.count, kExpected, 2, "two messages");
    /* The comparison covers the 20 characters of the earlier line without its terminator, because
       the file goes on with the new messages. */
    const long length = KitReadFile(KitLogPath(), bytes, sizeof bytes);
    KIT_CHECK(length > 0 && strncmp(bytes, kEarlier, sizeof kEarlier - 1) == 0,
              "the log no longer starts with the line written before");
}

/* "PhysicalDrive" and nines, filling `size` bytes with its terminator. */
static void DiskNameOfNines(char *name, size_t size) {
    /* For size 96 this writes 95 nines, of which the prefix replaces 13, leaving 82, and the
       terminator takes index 95. The size must be at least 14, or the prefix would not fit with
       its terminator. */
    memset(name, '9', size - 1);
    memcpy(name, "PhysicalDrive", 13);
    name[size - 1] = '\0';
}

/* Names are refused before anything is opened when the path would not fit or
 * the number can't be read; a well-formed name of no disk gets the system's
 * error for the open. */
static void BadDiskNamesAreRefusedWithTheirMessage(void) {
    /* "PhysicalDrive" and nines: 95 characters fit the path but not the number,
     * 96 don't fit the path. */
    static char longest[96];
    static char tooLong[97];
    DiskNameOfNines(longest, sizeof longest);
    DiskNameOfNines(tooLong, sizeof tooLong);
    /* Not static, because the last two errors are asked from the system at run time. 2147483648 is
       one more than a signed 32-bit number can hold, so it counts as unreadable, while the
       lower-case prefix counts as well formed. */
    const struct {
        const char *name;
        DWORD error;
    } kCases[] = {
        {tooLong, ERROR_FILENAME_EXCED_RANGE},
        {longest, ERROR_INVALID_NAME},
        {"PhysicalDrive", ERROR_INVALID_NAME},
        {"PhysicalDrive1a", ERROR_INVALID_NAME},
        {"PhysicalDriveX", ERROR_INVALID_NAME},
        {"Harddisk0", ERROR_INVALID_NAME},
        {"PhysicalDrive2147483648", ERROR_INVALID_NAME},
        {"PhysicalDrive99", KitOpenError("PhysicalDrive99")},
        {"physicaldrive98", KitOpenError("physicaldrive98")},
    };
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        /* ERROR_SUCCESS here would mean that the disk exists, and the refusal expected below could
           not come. */
        KIT_CHECK(kCases[i].error != ERROR_SUCCESS, "%s opens on this system", kCases[i].name);
        KitTexts expected = {0};
        KitAddText(&expected, "Error opening physical disk %s (Error %d)\n", kCases[i].name,
                   (int)kCases[i].error);
        KitLogSpan span;
        KitSpanBegin(&span);
        KIT_CHECK(lib.QueryOpenPhysicalDisk(kCases[i].name) == NULL, "%s gave a record",
                  kCases[i].name);
        KitSpanEnd(&span, GetCurrentThreadId());
        KitExpectTexts(span.entries, span.count, expected.pointers, expected.count,
                       kCases[i].name);
    }
}

static void OpenedDiskHasTheSystemsGeometryAndNoSlots(void) {
    KIT_CHECK(g_disks.openable[0] != '\0', "Wine lists no PhysicalDrive that opens");
    if (g_disks.openable[0] == '\0')
        return;
    char name[64];
    /* A private copy, so that the checks below can tell whether the record points to this very
       buffer and whether freeing the record altered it. */
    snprintf(name, sizeof name, "%s", g_disks.openable);

    KitLogSpan span;
    KitSpanBegin(&span);
    DISKINFO *disk = lib.QueryOpenPhysicalDisk(name);
    KitSpanEnd(&span, GetCurrentThreadId());
    KIT_CHECK(disk != NULL, "%s was not opened", name);
    KIT_CHECK(span.count == 0, "opening %s logged %d messages", name, span.count);
    if (disk == NULL)
        return;
    /* Kept apart from the record, because the handle is queried again after the record has been
       freed. */
    const HANDLE handle = disk->hDisk;
    KIT_CHECK(handle != INVALID_HANDLE_VALUE, "no handle");
    /* Compares pointers, not text: the record borrows the caller's string, so the string must
       outlive the record. */
    KIT_CHECK(disk->pszDiskName == name, "the record does not keep the caller's name");
    KIT_CHECK(disk->nDiskNumber == g_disks.openableNumber, "disk number %ld", disk->nDiskNumber);
    /* Comparing bytes is exact here: DISK_GEOMETRY is one 8-byte and four 4-byte members, 24 bytes
       without padding. */
    KIT_CHECK(memcmp(&disk->Geometry, &g_disks.geometry, sizeof(DISK_GEOMETRY)) == 0,
              "geometry differs from the system's");
    KIT_CHECK(disk->pSector != NULL, "no sector buffer");
    KIT_CHECK(disk->nSlots == 0 && disk->pSlots == NULL && disk->pNext == NULL &&
                  disk->pNameBuffer == NULL,
              "a fresh record has slots, a next record or a name buffer");

    /* Wine gives no drive layout: the scan fails with the system's error. */
    KitSpanBegin(&span);
    KIT_CHECK(lib.QueryDiskPartitions(disk) == NULL, "the scan found partitions");
    KitSpanEnd(&span, GetCurrentThreadId());
    const char *const expected[] = {g_disks.layoutMessage};
    KitExpectTexts(span.entries, span.count, expected, 1, "scan of the made-up disk");
    KIT_CHECK(disk->nSlots == 0 && disk->pSlots == NULL, "a failed scan left slots");

    DWORD flags = 0;
    /* The handle must be shown open before the release; otherwise the failing query afterwards
       would prove nothing. */
    KIT_CHECK(GetHandleInformation(handle, &flags), "the disk handle is not open");
    lib.DeleteAllDiskInfo(disk);
    KIT_CHECK(!GetHandleInformation(handle, &flags), "freeing the record left its disk open");
    KIT_CHECK(strcmp(name, g_disks.openable) == 0, "freeing the record changed the name");
}

static void InventoryLogsWhatTheSystemAnswersAndGivesNull(void) {
    KIT_CHECK(g_disks.predictable, "these cases don't cover this system: %s", g_disks.reason);
    KitLogSpan span;
    KitSpanBegin(&span);
    DISKINFO *inventory = lib.GetTarvexObjects();
    KitSpanEnd(&span, GetCurrentThreadId());
    KIT_CHECK(inventory == NULL, "an inventory of a system without a drive layout");
    KitExpectTexts(span.entries, span.count, g_disks.messages.pointers, g_disks.messages.count,
                   "inventory build");
    /* Frees something only when the check above has already failed; otherwise the pointer is null. */
    lib.DeleteAllDiskInfo(inventory);
}

/* Expects the same messages as the plain inventory build and nothing more, since the reset finds
   no disks to work on. */
static void ResetPartitionInfoWithoutDisksGivesZero(void) {
    KitLogSpan span;
    KitSpanBegin(&span);
    const int result = lib.ResetPartitionInfo();
    KitSpanEnd(&span, GetCurrentThreadId());
    KIT_CHECK(result == 0, "ResetPartitionInfo gave %d", result);
    KitExpectTexts(span.entries, span.count, g_disks.messages.pointers, g_disks.messages.count,
                   "inventory build of ResetPartitionInfo");
}

/* Gives the call the shape of a function without arguments, which KitExpectNoTrace takes. */
static void DeleteAllDiskInfoOfNull(void) { lib.DeleteAllDiskInfo(NULL); }

static void DeleteAllDiskInfoOfNullDoesNothing(void) {
    KitExpectNoTrace(DeleteAllDiskInfoOfNull, "DeleteAllDiskInfo(NULL)");
}

/* Has the signature CreateThread requires; the disk name travels in the single pointer argument. */
static DWORD WINAPI OpenOnOtherThread(LPVOID name) {
    return lib.QueryOpenPhysicalDisk((const char *)name) == NULL ? 0 : 1;
}

static void EachMessageCarriesItsThreadsId(void) {
    KitLogSpan span;
    KitSpanBegin(&span);
    DWORD thread = 0;
    HANDLE handle = CreateThread(NULL, 0, OpenOnOtherThread, (LPVOID) "Harddisk2", 0, &thread);
    KIT_CHECK(handle != NULL, "CreateThread failed with %lu", GetLastError());
    if (handle == NULL)
        return;
    /* The wait of up to 30 seconds lets the thread log its message before the span is closed. */
    KIT_CHECK(WaitForSingleObject(handle, 30000) == WAIT_OBJECT_0, "the thread did not end");
    CloseHandle(handle);
    KIT_CHECK(thread != GetCurrentThreadId(), "the thread has the main thread's id");
    /* Closed with the other thread's id, unlike the spans of the other cases. The id is a plain
       number and stays usable after the handle is closed. */
    KitSpanEnd(&span, thread);
    static const char *const kExpected[] = {"Error opening physical disk Harddisk2 (Error 123)\n"};
    KitExpectTexts(span.entries, span.count, kExpected, 1, "message of the other thread");
}

int main(int argc, char **argv) {
    g_exportCount = argc - 1;
    g_exports = argv + 1;
    lib.module = KitLoadLibrary("tobjlib.dll");
    if (lib.module == NULL)
        return KitFinish();
    lib.GetTarvexObjects = KIT_BIND(lib.module, GetTarvexObjects);
    lib.QueryOpenPhysicalDisk = KIT_BIND(lib.module, QueryOpenPhysicalDisk);
    lib.QueryDiskPartitions = KIT_BIND(lib.module, QueryDiskPartitions);
    lib.DeleteAllDiskInfo = KIT_BIND(lib.module, DeleteAllDiskInfo);
    lib.ResetPartitionInfo = KIT_BIND(lib.module, ResetPartitionInfo);
    /* Stops before any case runs if a failure was counted while binding, so that no case calls
       through an unbound pointer. */
    if (KitFailures() != 0)
        return KitFinish();
    KitExamineSystemDisks(&g_disks);

    KitRun("EveryExportIsFoundByItsUndecoratedName", EveryExportIsFoundByItsUndecoratedName);
    KitRun("FirstMessageAppendsToTheLogBesideTheProgram",
           FirstMessageAppendsToTheLogBesideTheProgram);
    KitRun("BadDiskNamesAreRefusedWithTheirMessage", BadDiskNamesAreRefusedWithTheirMessage);
    KitRun("OpenedDiskHasTheSystemsGeometryAndNoSlots", OpenedDiskHasTheSystemsGeometryAndNoSlots);
    KitRun("InventoryLogsWhatTheSystemAnswersAndGivesNull",
           InventoryLogsWhatTheSystemAnswersAndGivesNull);
    KitRun("ResetPartitionInfoWithoutDisksGivesZero", ResetPartitionInfoWithoutDisksGivesZero);
    KitRun("DeleteAllDiskInfoOfNullDoesNothing", DeleteAllDiskInfoOfNullDoesNothing);
    KitRun("EachMessageCarriesItsThreadsId", EachMessageCarriesItsThreadsId);
    /* Must follow the last case, because the pointers in the table lead into this module. */
    FreeLibrary(lib.module);
    return KitFinish();
}
