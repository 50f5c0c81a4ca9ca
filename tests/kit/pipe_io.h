// Whole writes and reads on pipe handles, for the tests of local and remote pipes.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tobjplat/win32/files.h"

namespace kit {

// Writes all of `text`; false when the write fails or moves less.
inline bool PipePut(HANDLE pipe, const std::string &text) {
    DWORD n = 0;
    return ::WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) &&
           n == text.size();
}

// Reads until `size` bytes came or a read fails; gives what came.
inline std::string PipeGet(HANDLE pipe, size_t size) {
    std::string text;
    std::vector<char> buffer(16384);
    while (text.size() < size) {
        DWORD n = 0;
        if (!::ReadFile(pipe, buffer.data(),
                      static_cast<DWORD>(std::min(buffer.size(), size - text.size())), &n, nullptr))
            break;
        text.append(buffer.data(), n);
    }
    return text;
}

} // namespace kit
