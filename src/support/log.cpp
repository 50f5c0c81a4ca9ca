#include "support/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include <windows.h>

#include "support/alloc.h"
#include "support/log_file.h"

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

// A line longer than this is formed in memory of its own.
constexpr size_t kLineBufferSize = 1024;

// The log path, formed now if it is not yet; null when it can't be.
char *LogPath() {
    char *path = g_logPath.load();
    return path != nullptr ? path : FormLogPath();
}

// Formats the prefix and the message into `buffer` of `size` bytes; gives the
// length of the whole line (which may exceed what fitted).
size_t FormatLine(char *buffer, size_t size, const char *dateText, const char *timeText,
                  int thread, const char *format, va_list args) {
    const int prefix =
        snprintf(buffer, size, "%s %s : (%d) : ", dateText, timeText, thread);
    if (prefix < 0)
        return 0;
    const size_t used = static_cast<size_t>(prefix) < size ? static_cast<size_t>(prefix) : size;
    const int text = vsnprintf(buffer + used, size - used, format, args);
    return static_cast<size_t>(prefix) + (text > 0 ? static_cast<size_t>(text) : 0);
}

// Stores one line: in the log file, or on standard error behind the notice
// when the file can't be had.
void WriteLine(const char *line, size_t length) {
    char *path = LogPath();
    if (path != nullptr && AppendLogLine(path, line, length))
        return;
    fprintf(stderr, "Couldn't open logfile %s", path != nullptr ? path : "");
    fwrite(line, 1, length, stderr);
    fflush(stderr);
}

} // namespace

void LogMessage(const char *format, ...) {
    const DWORD callerError = GetLastError();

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
    const int thread = static_cast<int>(GetCurrentThreadId());

    // The whole line is formed first and stored by one write, so that lines of
    // other threads and processes never come between its pieces.
    char buffer[kLineBufferSize];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const size_t length = FormatLine(buffer, sizeof buffer, dateText, timeText, thread, format, args);
    va_end(args);
    if (length < sizeof buffer) {
        WriteLine(buffer, length);
    } else {
        char *line = static_cast<char *>(TobjAlloc(length + 1));
        if (line != nullptr) {
            FormatLine(line, length + 1, dateText, timeText, thread, format, again);
            WriteLine(line, length);
            TobjFree(line);
        } else {
            // Without memory for it the line is stored as far as it was formed.
            WriteLine(buffer, sizeof buffer - 1);
        }
    }
    va_end(again);
    SetLastError(callerError);
}
