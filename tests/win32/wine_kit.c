/*
 * Support for Win32 test programs: it counts failed checks, loads a DLL and verifies where it came
 * from, and tests what a library appends to a log file. A log check is a span: beginning it notes
 * the file's length and the clock, the calls under test run, and ending it parses the bytes added
 * since and checks each message's date, time and thread. The disk part asks the system the same
 * questions as the library and builds the messages its log should hold. Failures go into one
 * shared counter, which decides the exit status.
 */
#include "wine_kit.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <winioctl.h>

/* Only ever rises: KitRun compares it before and after a case, and KitFinish turns it into the
   exit status. */
static int g_failures;

/* Returns to the caller after counting the failure, so the code behind a failed check must itself
   cope with the bad value. The flush gets the line out even if the program crashes next. */
void KitFail(const char *file, int line, const char *format, ...) {
    va_list args;
    ++g_failures;
    printf("%s:%d: ", file, line);
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
    fflush(stdout);
}

/* A case has failed if the counter rose while it ran. The name is flushed before the call, so a
   case that crashes can still be identified from the output. */
void KitRun(const char *name, void (*run_case)(void)) {
    const int before = g_failures;
    printf("[ RUN    ] %s\n", name);
    fflush(stdout);
    run_case();
    printf("%s %s\n", g_failures == before ? "[     OK ]" : "[ FAILED ]", name);
    fflush(stdout);
}

int KitFailures(void) { return g_failures; }

int KitFinish(void) {
    /* The first format has no conversion, and C lets printf ignore the surplus argument. */
    printf(g_failures == 0 ? "all checks held\n" : "%d checks failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}

/* Keeps the trailing backslash, so a file name can be appended directly: "C:\t\a.exe" gives
   "C:\t\". */
void KitProgramFolder(char folder[MAX_PATH]) {
    const DWORD length = GetModuleFileNameA(NULL, folder, MAX_PATH);
    /* The call gives 0 on failure and the buffer's size when the path was cut, so both ends of the
       range are refused. */
    KIT_CHECK(length > 0 && length < MAX_PATH, "GetModuleFileNameA gave %lu", length);
    char *slash = strrchr(folder, '\\');
    if (slash != NULL)
        slash[1] = '\0';
}

/* The Windows search order could find a DLL of the same name elsewhere, so the path of the loaded
   module is compared with the program's own folder, ignoring case. A mismatch is reported, but the
   module is still returned; only a failed load gives NULL. */
HMODULE KitLoadLibrary(const char *name) {
    HMODULE module = LoadLibraryA(name);
    KIT_CHECK(module != NULL, "LoadLibraryA(%s) failed with %lu", name, GetLastError());
    if (module == NULL)
        return NULL;
    char expected[MAX_PATH];
    char loaded[MAX_PATH];
    KitProgramFolder(expected);
    /* strncat's limit counts the characters appended, without the terminator, hence the extra 1. */
    strncat(expected, name, MAX_PATH - strlen(expected) - 1);
    GetModuleFileNameA(module, loaded, MAX_PATH);
    KIT_CHECK(lstrcmpiA(loaded, expected) == 0, "%s was loaded from %s, not from %s", name, loaded,
              expected);
    return module;
}

/* Accepts the NULL of a failed KitLoadLibrary: GetProcAddress is then skipped and the result is
   NULL, reported as one more failure. */
FARPROC KitBind(HMODULE module, const char *name) {
    FARPROC function = module != NULL ? GetProcAddress(module, name) : NULL;
    KIT_CHECK(function != NULL, "GetProcAddress(%s) failed with %lu", name, GetLastError());
    return function;
}

/* The program's path with its extension replaced, "a.exe" giving "a.log". It is worked out on the
   first call and kept in the static buffer, which callers may hold on to. */
const char *KitLogPath(void) {
    static char path[MAX_PATH];
    if (path[0] == '\0') {
        /* The 4 characters held back leave room for ".log" whatever the length of the old
           extension. */
        const DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH - 4);
        KIT_CHECK(length > 0 && length < MAX_PATH - 4, "GetModuleFileNameA gave %lu", length);
        char *dot = strrchr(path, '.');
        KIT_CHECK(dot != NULL, "the program's path %s has no \".\"", path);
        if (dot != NULL)
            strcpy(dot, ".log");
    }
    return path;
}

/* A log that doesn't exist is as good as a deleted one; any other error is a failure. */
void KitLogRemove(void) {
    if (!DeleteFileA(KitLogPath()))
        KIT_CHECK(GetLastError() == ERROR_FILE_NOT_FOUND, "can't delete %s: %lu", KitLogPath(),
                  GetLastError());
}

/* Reads at most size - 1 bytes and terminates them; the rest of a longer file is dropped without a
   sign. An unopenable file gives -1 and an empty string, which tells it from an empty file's 0.
   Binary mode keeps the CRs that KitParseMessages checks for. */
long KitReadFile(const char *path, char *buffer, long size) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        buffer[0] = '\0';
        return -1;
    }
    const long length = (long)fread(buffer, 1, (size_t)(size - 1), file);
    fclose(file);
    buffer[length] = '\0';
    return length;
}

/* Two decimal digits at s; -1 when they aren't. */
static int TwoDigits(const char *s) {
    if (s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9')
        return -1;
    return (s[0] - '0') * 10 + (s[1] - '0');
}

/* The prefix "mm/dd/yy hh:mm:ss : (tid) : " at s (before end); its length, or 0
 * when s doesn't start with one. */
static long ParsePrefix(const char *s, const char *end, KitLogEntry *entry) {
    /* A "0" here matches any digit, and every other character only itself. The entry is filled in
       before the thread part is checked, so its contents count only when the result isn't 0. */
    static const char kShape[] = "00/00/00 00:00:00 : (";
    const long shape = (long)sizeof kShape - 1;
    if (end - s < shape)
        return 0;
    for (long i = 0; i < shape; ++i) {
        const int digit = s[i] >= '0' && s[i] <= '9';
        if (kShape[i] == '0' ? !digit : s[i] != kShape[i])
            return 0;
    }
    /* The shape check has already proved these to be digits, so -1 can't come back. Ranges aren't
       checked: month 99 would pass. */
    entry->month = TwoDigits(s);
    entry->day = TwoDigits(s + 3);
    entry->year = TwoDigits(s + 6);
    entry->hour = TwoDigits(s + 9);
    entry->minute = TwoDigits(s + 12);
    entry->second = TwoDigits(s + 15);
    const char *p = s + shape;
    DWORD thread = 0;
    const char *digits = p;
    while (p < end && *p >= '0' && *p <= '9')
        thread = thread * 10 + (DWORD)(*p++ - '0');
    /* At least one digit must precede the ") : ". With thread 12 the prefix is 21 + 2 + 4 = 27
       characters long. */
    if (p == digits || end - p < 4 || memcmp(p, ") : ", 4) != 0)
        return 0;
    entry->thread = thread;
    return (long)(p + 4 - s);
}

/* Splits log text into entries and returns how many were stored, at most max. Text that doesn't
   begin with a prefix is a failure and ends the parsing, but entries found before it are kept. */
int KitParseMessages(const char *bytes, long length, KitLogEntry *entries, int max) {
    /* Line ends back to "\n"; each must have been CR LF. */
    static char text[1 << 16];
    long n = 0;
    for (long i = 0; i < length && n < (long)sizeof text - 1; ++i) {
        if (bytes[i] == '\n')
            KIT_CHECK(i > 0 && bytes[i - 1] == '\r', "line end without CR at byte %ld", i);
        /* Only a CR directly before LF is dropped; a lone CR stays in the text and shows up in
           comparisons. */
        if (bytes[i] == '\r' && i + 1 < length && bytes[i + 1] == '\n')
            continue;
        text[n++] = bytes[i];
    }
    text[n] = '\0';

    const char *end = text + n;
    int count = 0;
    for (const char *p = text; p < end;) {
        KitLogEntry entry;
        const long prefix = ParsePrefix(p, end, &entry);
        if (prefix == 0) {
            KIT_CHECK(0, "no message prefix at \"%.40s\"", p);
            break;
        }
        /* The text runs to the next line that starts with a prefix. */
        const char *q = p + prefix;
        while (q < end) {
            KitLogEntry next;
            const char *line_end = memchr(q, '\n', (size_t)(end - q));
            /* Steps past the line end, so a message's text includes its closing "\n" and expected
               texts need it too. Lines without a prefix stay part of the current message. */
            q = line_end != NULL ? line_end + 1 : end;
            if (q < end && ParsePrefix(q, end, &next) != 0)
                break;
        }
        const size_t size = (size_t)(q - (p + prefix));
        KIT_CHECK(size < sizeof entry.text, "message of %u bytes too long for the kit",
                  (unsigned)size);
        const size_t kept = size < sizeof entry.text ? size : sizeof entry.text - 1;
        memcpy(entry.text, p + prefix, kept);
        entry.text[kept] = '\0';
        /* Surplus messages are still counted, so that the check below can report the true number. */
        if (count < max)
            entries[count] = entry;
        ++count;
        p = q;
    }
    KIT_CHECK(count <= max, "%d messages, more than the kit keeps (%d)", count, max);
    return count < max ? count : max;
}

void KitSpanBegin(KitLogSpan *span) { KitSpanBeginFile(span, KitLogPath()); }

/* Only the file's length matters here; a missing file counts as empty. The path pointer is stored,
   not copied, so the string must live until the span ends. Flushing stderr first keeps text
   already buffered there from landing inside the span if stderr goes to this file. */
void KitSpanBeginFile(KitLogSpan *span, const char *path) {
    static char bytes[1 << 16];
    fflush(stderr);
    span->path = path;
    const long length = KitReadFile(path, bytes, sizeof bytes);
    span->offset = length < 0 ? 0 : length;
    span->count = 0;
    GetLocalTime(&span->before);
}

/* Seconds of the day, and the date as one number. */
static long TimeOfDay(int hour, int minute, int second) {
    /* 01:02:03 gives 3723. */
    return (hour * 60L + minute) * 60L + second;
}
/* 24, 3, 5 gives 240305. */
static long DateKey(int year, int month, int day) { return (year * 100L + month) * 100L + day; }

static void CheckWhen(const KitLogEntry *entry, const SYSTEMTIME *before, const SYSTEMTIME *after) {
    const long date = DateKey(entry->year, entry->month, entry->day);
    /* The log has two-digit years, so the system's year is reduced to match. */
    const long first = DateKey(before->wYear % 100, before->wMonth, before->wDay);
    const long last = DateKey(after->wYear % 100, after->wMonth, after->wDay);
    const long time = TimeOfDay(entry->hour, entry->minute, entry->second);
    KIT_CHECK(date == first || date == last, "message dated %02d/%02d/%02d, not %02u/%02u/%02u",
              entry->month, entry->day, entry->year, before->wMonth, before->wDay,
              before->wYear % 100);
    /* Across midnight the library's two clock readings may fall on either side. */
    if (first == last)
        KIT_CHECK(time >= TimeOfDay(before->wHour, before->wMinute, before->wSecond) &&
                      time <= TimeOfDay(after->wHour, after->wMinute, after->wSecond),
                  "message at %02d:%02d:%02d, outside %02u:%02u:%02u..%02u:%02u:%02u",
                  entry->hour, entry->minute, entry->second, before->wHour, before->wMinute,
                  before->wSecond, after->wHour, after->wMinute, after->wSecond);
}

void KitSpanEnd(KitLogSpan *span, DWORD thread) { KitSpanEndAfter(span, thread, ""); }

/* A non-empty lead is text that must stand first in the new bytes, ahead of any message; it is
   skipped before parsing. If it isn't there, the failure is reported and parsing starts at the
   span's beginning. */
void KitSpanEndAfter(KitLogSpan *span, DWORD thread, const char *lead) {
    static char bytes[1 << 16];
    SYSTEMTIME after;
    GetLocalTime(&after);
    fflush(stderr);
    long length = KitReadFile(span->path, bytes, sizeof bytes);
    if (length < span->offset)
        length = span->offset; /* nothing new (or the file is gone) */
    long start = span->offset;
    const long leadLength = (long)strlen(lead);
    if (leadLength > 0) {
        const int found = length - start >= leadLength && memcmp(bytes + start, lead, (size_t)leadLength) == 0;
        KIT_CHECK(found, "\"%s\" does not stand first in %s", lead, span->path);
        if (found)
            start += leadLength;
    }
    span->count =
        KitParseMessages(bytes + start, length - start, span->entries, KIT_MAX_ENTRIES);
    for (int i = 0; i < span->count; ++i) {
        CheckWhen(&span->entries[i], &span->before, &after);
        KIT_CHECK(span->entries[i].thread == thread, "message of thread %lu, not of %lu",
                  span->entries[i].thread, thread);
    }
}

void KitExpectTexts(const KitLogEntry *entries, int found, const char *const *expected,
                    int count, const char *what) {
    /* Differing counts skip the comparison altogether, so neither array is read past its end. */
    int same = found == count;
    for (int i = 0; same && i < count; ++i)
        same = strcmp(entries[i].text, expected[i]) == 0;
    KIT_CHECK(same, "%s: the log's messages differ from the expected ones", what);
    if (same)
        return;
    for (int i = 0; i < found; ++i)
        printf("  logged:   \"%s\"\n", entries[i].text);
    for (int i = 0; i < count; ++i)
        printf("  expected: \"%s\"\n", expected[i]);
}

void KitExpectNoTrace(void (*call)(void), const char *what) {
    KitLogSpan span;
    KitSpanBegin(&span);
    /* Set after the span begins and checked before it ends, because the span's own file access may
       change the last error. */
    SetLastError(ERROR_BUSY);
    call();
    KIT_CHECK(GetLastError() == ERROR_BUSY, "%s: the last error changed to %lu", what,
              GetLastError());
    KitSpanEnd(&span, GetCurrentThreadId());
    KIT_CHECK(span.count == 0, "%s: %d messages", what, span.count);
}

void KitAddText(KitTexts *texts, const char *format, ...) {
    const int max = (int)(sizeof texts->text / sizeof texts->text[0]);
    KIT_CHECK(texts->count < max, "more than %d texts", max);
    if (texts->count >= max)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(texts->text[texts->count], sizeof texts->text[0], format, args);
    va_end(args);
    /* Points into the same structure, so a plain copy of a KitTexts would still refer to the
       original's texts. */
    texts->pointers[texts->count] = texts->text[texts->count];
    ++texts->count;
}

/* "PhysicalDrive" (any case) and decimal digits; *number is their value, or -1
 * when it doesn't fit a LONG. */
static int IsPhysicalDriveName(const char *name, LONG *number) {
    /* The prefix is 13 characters long; the bare name without a digit is refused. */
    if (_strnicmp(name, "PhysicalDrive", 13) != 0 || name[13] == '\0')
        return 0;
    long long value = 0;
    for (const char *digit = name + 13; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9')
            return 0;
        /* Once past the LONG maximum the value stops growing, so no run of digits can overflow it,
           while the loop still checks the remaining characters. 2147483648 therefore ends as -1. */
        if (value <= 0x7FFFFFFF)
            value = value * 10 + (*digit - '0');
    }
    *number = value <= 0x7FFFFFFF ? (LONG)value : -1;
    return 1;
}

static HANDLE OpenDisk(const char *name) {
    char path[128];
    snprintf(path, sizeof path, "\\\\.\\%s", name);
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       NULL, OPEN_EXISTING, 0, NULL);
}

DWORD KitOpenError(const char *name) {
    HANDLE disk = OpenDisk(name);
    if (disk == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(disk);
    return ERROR_SUCCESS;
}

/* The messages of one listed disk. */
static void ExamineDisk(KitSystemDisks *disks, const char *name, LONG number) {
    /* Each failure adds the message expected from the library. A disk that doesn't open or gives
       no geometry returns early and so is never recorded as the openable one. */
    HANDLE disk = OpenDisk(name);
    if (disk == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        printf("system: %s does not open (%lu)\n", name, error);
        KitAddText(&disks->messages, "Error opening physical disk %s (Error %d)\n", name,
                   (int)error);
        return;
    }
    DISK_GEOMETRY geometry;
    DWORD returned = 0;
    if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, NULL, 0, &geometry,
                         sizeof geometry, &returned, NULL)) {
        /* The library reads the error after closing the handle. */
        CloseHandle(disk);
        const DWORD error = GetLastError();
        printf("system: %s opens, gives no geometry (%lu)\n", name, error);
        KitAddText(&disks->messages, "Error in IO Control call for disk %s (Error %d)\n", name,
                   (int)error);
        return;
    }
    printf("system: %s opens, geometry %lld x %lu x %lu x %lu bytes\n", name,
           geometry.Cylinders.QuadPart, geometry.TracksPerCylinder, geometry.SectorsPerTrack,
           geometry.BytesPerSector);
    static char layout[65536];
    char message[128];
    /* A buffer that is too small also proves that the disk has a layout. Either way the messages
       can no longer be foretold, and the reason is recorded. */
    if (DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, NULL, 0, layout, sizeof layout,
                        &returned, NULL) ||
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        disks->predictable = 0;
        snprintf(disks->reason, sizeof disks->reason, "%s gives a drive layout", name);
        message[0] = '\0';
    } else {
        const DWORD error = GetLastError();
        printf("system: %s gives no drive layout (%lu)\n", name, error);
        snprintf(message, sizeof message, "Error in deviceIOControl call %d, for disk \n",
                 (int)error);
        KitAddText(&disks->messages, "%s", message);
    }
    CloseHandle(disk);
    /* Only the first disk that opens and gives its geometry is remembered; its layout message is
       empty if it gave a layout. */
    if (disks->openable[0] == '\0') {
        snprintf(disks->openable, sizeof disks->openable, "%s", name);
        disks->openableNumber = number;
        disks->geometry = geometry;
        snprintf(disks->layoutMessage, sizeof disks->layoutMessage, "%s", message);
    }
}

void KitExamineSystemDisks(KitSystemDisks *disks) {
    memset(disks, 0, sizeof *disks);
    disks->predictable = 1;
    static char devices[4096];
    const DWORD stored = QueryDosDeviceA(NULL, devices, sizeof devices);
    if (stored == 0) {
        const DWORD error = GetLastError();
        printf("system: the DOS devices can't be listed (%lu)\n", error);
        KitAddText(&disks->messages, "Error getting dos devices %d\n", (int)error);
        KitAddText(&disks->messages, "Error obtaining physical drives\n");
        return;
    }
    int kept = 0;
    /* The list is a row of terminated names closed by an empty one; the stored length bounds the
       walk as well. */
    for (const char *name = devices; name < devices + stored && *name != '\0';
         name += strlen(name) + 1) {
        LONG number = 0;
        if (!IsPhysicalDriveName(name, &number))
            continue;
        /* Counted before the name is judged usable, so a disk that is skipped below still prevents
           the "no drives" message. */
        ++kept;
        if (number < 0 || strlen(name) > 95) {
            disks->predictable = 0;
            snprintf(disks->reason, sizeof disks->reason, "the system lists the disk name %.40s",
                     name);
            continue;
        }
        ExamineDisk(disks, name, number);
    }
    if (kept == 0) {
        printf("system: no PhysicalDrive name among the DOS devices\n");
        KitAddText(&disks->messages, "Error obtaining physical drives\n");
    }
}
