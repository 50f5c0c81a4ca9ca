/*
 * Kit of the Wine test programs: checks that count failures, binding a DLL of
 * the library by export name, the diagnostic log beside the test program, and
 * what the system answers to the calls the library makes when it looks for
 * disks (so that a test can say what the library must log on this system).
 */
#ifndef TOBJ_WINE_KIT_H
#define TOBJ_WINE_KIT_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A failed check prints its place and message on standard output; the program
 * goes on and fails at the end. */
void KitFail(const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
#define KIT_CHECK(condition, ...)                        \
    do {                                                 \
        if (!(condition))                                \
            KitFail(__FILE__, __LINE__, __VA_ARGS__);    \
    } while (0)

/* Runs one case: prints its name, then whether it passed. */
void KitRun(const char *name, void (*run_case)(void));

/* Checks failed so far. */
int KitFailures(void);

/* The program's exit code: 0 when every check held. */
int KitFinish(void);

/* The program's folder, where its DLLs lie, with its final "\". */
void KitProgramFolder(char folder[MAX_PATH]);

/* Loads the DLL `name` from the program's folder and checks that it was found
 * there. Null (after a failed check) when it can't be loaded. */
HMODULE KitLoadLibrary(const char *name);

/* The export `name` of `module`; null after a failed check. */
FARPROC KitBind(HMODULE module, const char *name);

/* Binds an export to a pointer of the type its declaration gives it. */
#define KIT_BIND(module, function) \
    ((__typeof__(&function))(void (*)(void))KitBind((module), #function))

/* The log's path: the program's path up to the last ".", then ".log". */
const char *KitLogPath(void);

/* Deletes the log file, so that the next message creates it. */
void KitLogRemove(void);

/* The log's whole content, read as bytes into `buffer` (terminated); its length,
 * or -1 when the file is missing. */
long KitReadFile(const char *path, char *buffer, long size);

/* One message of the log: the prefix's date, time and thread, and its text up
 * to the next prefix, with the file's line ends turned back into "\n". */
typedef struct {
    int month, day, year, hour, minute, second;
    DWORD thread;
    char text[512];
} KitLogEntry;

#define KIT_MAX_ENTRIES 64

/* The messages that a span of the program appended to a file of messages: the
 * log, or the file that receives standard error. */
typedef struct {
    const char *path;
    long offset;       /* file size at the start */
    SYSTEMTIME before; /* local clock at the start */
    int count;
    KitLogEntry entries[KIT_MAX_ENTRIES];
} KitLogSpan;

/* Notes the log's size and the clock. */
void KitSpanBegin(KitLogSpan *span);

/* The same for the file at `path`. */
void KitSpanBeginFile(KitLogSpan *span, const char *path);

/* Reads what was appended since the start. Checks that every line ends in
 * CR LF, that every message has the exact prefix
 * "mm/dd/yy hh:mm:ss : (tid) : ", that its date and time lie between the clock
 * readings at the start and now, and that `thread` wrote it. */
void KitSpanEnd(KitLogSpan *span, DWORD thread);

/* The same for what follows `lead`, which must stand first. */
void KitSpanEndAfter(KitLogSpan *span, DWORD thread, const char *lead);

/* Splits bytes of the log into messages: checks that every line feed follows a
 * carriage return (the log is a text stream) and that every message starts with
 * its prefix; the texts keep "\n" for each CR LF. Gives the count. */
int KitParseMessages(const char *bytes, long length, KitLogEntry *entries, int max);

/* Checks that the messages' texts are exactly `expected[0..count-1]`. */
void KitExpectTexts(const KitLogEntry *entries, int found, const char *const *expected,
                    int count, const char *what);

/* Runs `call` and checks that it logged nothing and left the thread's last
 * error as it was. */
void KitExpectNoTrace(void (*call)(void), const char *what);

/* Message texts built by a test. */
typedef struct {
    int count;
    char text[16][256];
    const char *pointers[16];
} KitTexts;

void KitAddText(KitTexts *texts, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* What the system answers when the library looks for disks. */
typedef struct {
    KitTexts messages;        /* what the library must log for an inventory build */
    int predictable;          /* 0: the system offers something the cases don't cover */
    char reason[256];         /* why not predictable */
    char openable[64];        /* first "PhysicalDrive<n>" that opens, or "" */
    LONG openableNumber;
    DISK_GEOMETRY geometry;   /* its geometry */
    char layoutMessage[128];  /* what its scan must log */
} KitSystemDisks;

/* Asks the system what the library asks when it builds an inventory: the DOS
 * device names (4096 bytes), then for every "PhysicalDrive<digits>" the open,
 * the geometry and the drive layout. A system whose disk gives a drive layout
 * is not predictable here. */
void KitExamineSystemDisks(KitSystemDisks *disks);

/* The error code that opening "\\.\<name>" gives; ERROR_SUCCESS (after closing
 * the handle) when it opens. */
DWORD KitOpenError(const char *name);

#ifdef __cplusplus
}
#endif

#endif
