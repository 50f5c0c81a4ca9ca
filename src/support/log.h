// The diagnostic log: one line per message, appended to the file beside the
// program's executable (its path up to the last "." of its file name, or all of
// it when the file name has none, then ".log"), or written to standard error
// when that file can't be had. Each line starts with the local
// date, the local time and the calling thread's id. Each line is formed whole
// and stored by one write (support/log_file.h), complete in the file when the
// call returns.
#pragma once

// Lets GCC and Clang check each message's arguments against its format.
#if defined(__GNUC__)
#define TOBJ_PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(printf, format_index, first_argument)))
#else
#define TOBJ_PRINTF_FORMAT(format_index, first_argument)
#endif

// Writes one message: the prefix, then `format` expanded with its arguments. The
// format carries its own line end. The caller's last error is kept.
void LogMessage(const char *format, ...) TOBJ_PRINTF_FORMAT(1, 2);
