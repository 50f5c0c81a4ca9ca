#include "tobj/cluster/printed_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tobj {

PrintedLines::PrintedLines() {
    const char *tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tobj-out-XXXXXX";
    file_ = mkostemp(path.data(), O_CLOEXEC);
    if (file_ < 0)
        return;
    unlink(path.c_str());
    std::fflush(stdout);
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || dup2(file_, STDOUT_FILENO) < 0) {
        if (saved_ >= 0)
            close(saved_);
        saved_ = -1;
        close(file_);
        file_ = -1;
    }
}

PrintedLines::~PrintedLines() {
    Restore();
    if (file_ >= 0)
        close(file_);
}

void PrintedLines::Restore() {
    if (saved_ < 0)
        return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
}

std::vector<std::string> PrintedLines::Lines() {
    Restore();
    std::vector<std::string> lines;
    if (file_ < 0)
        return lines;
    std::string text;
    char block[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(file_, block, sizeof block, at);
        if (got <= 0)
            break;
        text.append(block, static_cast<size_t>(got));
        at += got;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace tobj
