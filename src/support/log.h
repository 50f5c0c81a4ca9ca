// The diagnostic log: one line per message, appended to the file beside the
// program's executable (its path up to the last ".", then ".log"), or written to
// standard error when that file can't be had. Each line starts with the local
// date, the local time and the calling thread's id.
#pragma once

#include <stdio.h>

// Writes one message: the prefix, then `format` expanded with its arguments. The
// format carries its own line end. The caller's last error is kept.
void LogMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The stream for one message: the log file opened for appending, or standard
// error behind the notice "Couldn't open logfile <path>". Forms the log path on
// the first call that can.
FILE *OpenLogFile(void);

// Closes a stream of OpenLogFile; standard error stays open.
void CloseLogFile(FILE *stream);
