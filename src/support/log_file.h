// Where the diagnostic log's lines are stored: the log file at a given path,
// each line appended whole by one write, so that the lines of several threads
// and processes that share the file never mix.
#pragma once

#include <stddef.h>

// Appends `length` bytes of `line` to the file at `path` (made when missing);
// false when the file can't be opened for appending.
bool AppendLogLine(const char *path, const char *line, size_t length);
