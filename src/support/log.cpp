#include "support/log.h"

#include <stdarg.h>
#include <string.h>

#include <atomic>

#include <windows.h>

#include "support/alloc.h"

namespace {

constexpr char kLogSuffix[] = ".log";

// Formed once per process, then kept until the process ends.
std::atomic<char *> g_logPath{nullptr};

// The length of the part of the program path `module` that the log path keeps:
// up to the last "." of its file name (behind the last '\\' or '/'), or all of
// it when the file name has none, ".log" being appended either way. A "." in a
// folder name (D:\my.tools\admin, ~/.local/bin/tobj) is no extension.
size_t LogPathStem(const char *module) {
    const char *name = module;
    for (const char *c = module; *c != '\0'; ++c)
        if (*c == '\\' || *c == '/')
            name = c + 1;
    const char *dot = strrchr(name, '.');
    return dot != nullptr ? static_cast<size_t>(dot - module) : strlen(module);
}

// Forms the log path from the executable's path and publishes it; gives the
// published path, or null when none can be formed now (the next message tries
// again). Two threads may race here: the first to publish wins, the other drops
// its copy.
char *FormLogPath() {
    char module[MAX_PATH];
    // A stale "buffer too small" of an earlier call must not pass for truncation.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return nullptr;
    const size_t stem = LogPathStem(module);
    if (stem + sizeof kLogSuffix > MAX_PATH)
        return nullptr;
    char *path = static_cast<char *>(TobjAlloc(stem + sizeof kLogSuffix));
    if (path == nullptr)
        return nullptr;
    memcpy(path, module, stem);
    memcpy(path + stem, kLogSuffix, sizeof kLogSuffix);
    char *published = nullptr;
    if (!g_logPath.compare_exchange_strong(published, path)) {
        TobjFree(path);
        return published;
    }
    return path;
}

} // namespace

FILE *OpenLogFile(void) {
    char *path = g_logPath.load();
    if (path == nullptr)
        path = FormLogPath();
    if (path != nullptr) {
        FILE *file = fopen(path, "a+");
        if (file != nullptr)
            return file;
    }
    fprintf(stderr, "Couldn't open logfile %s", path != nullptr ? path : "");
    return stderr;
}

void CloseLogFile(FILE *stream) {
    if (stream != stderr)
        fclose(stream);
}

void LogMessage(const char *format, ...) {
    const DWORD callerError = GetLastError();
    FILE *stream = OpenLogFile();

    // One reading for both, so that a line written at midnight can't carry the
    // time of one day and the date of the next.
    SYSTEMTIME now;
    char timeText[24];
    char dateText[24];
    GetLocalTime(&now);
    snprintf(timeText, sizeof timeText, "%02u:%02u:%02u", unsigned{now.wHour},
             unsigned{now.wMinute}, unsigned{now.wSecond});
    snprintf(dateText, sizeof dateText, "%02u/%02u/%02u", unsigned{now.wMonth},
             unsigned{now.wDay}, unsigned{now.wYear} % 100u);

    fprintf(stream, "%s %s : ", dateText, timeText);
    fprintf(stream, "(%d) : ", static_cast<int>(GetCurrentThreadId()));
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);

    CloseLogFile(stream);
    SetLastError(callerError);
}
