// The log file on Windows: opened for each line and closed after it, as a text
// stream, so that between messages other programs may read, move or delete it
// (an open file would keep them from moving or deleting it there).
#include "support/log_file.h"

#include <stdio.h>

bool AppendLogLine(const char *path, const char *line, size_t length) {
    FILE *file = fopen(path, "a+");
    if (file == nullptr)
        return false;
    fwrite(line, 1, length, file);
    fclose(file);
    return true;
}
