/*
 * A program linked with the import library of tobjlib.dll, as the library's
 * callers are: the system loads the DLL at start and binds the header's
 * declarations to its exports.
 */
#include "tobjlib.h"
#include "wine_kit.h"

static void HeaderDeclarationsReachTheDll(void) {
    KIT_CHECK(GetModuleHandleA("tobjlib.dll") != NULL, "tobjlib.dll was not loaded at start");
    DeleteAllDiskInfo(NULL);
    KitLogSpan span;
    KitSpanBegin(&span);
    KIT_CHECK(QueryOpenPhysicalDisk("Harddisk0") == NULL, "Harddisk0 was opened");
    KitSpanEnd(&span, GetCurrentThreadId());
    static const char *const kExpected[] = {"Error opening physical disk Harddisk0 (Error 123)\n"};
    KitExpectTexts(span.entries, span.count, kExpected, 1, "message through the import library");
}

int main(void) {
    KitRun("HeaderDeclarationsReachTheDll", HeaderDeclarationsReachTheDll);
    return KitFinish();
}
