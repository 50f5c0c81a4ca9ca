#include "log_tail.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "tobj.h"

namespace tobj {

std::string LogPath() {
    char module[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
    const std::string path(module, length < sizeof module ? length : 0);
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(0, dot) + ".log";
}

LogTail::LogTail() : path_(LogPath()) {
    std::error_code ec;
    if (!path_.empty()) {
        const uintmax_t size = std::filesystem::file_size(path_, ec);
        size_ = ec ? 0 : size;
    }
}

std::string LogTail::Appended() const {
    if (path_.empty())
        return "";
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size_));
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        text.append(buffer, static_cast<size_t>(in.gcount()));
    return text;
}

void LogTail::ReportFailure(const std::string &what) const {
    Complain(what);
    std::string lines = Appended();
    if (!lines.empty() && lines.back() != '\n')
        lines += '\n';
    std::fputs(lines.c_str(), stderr);
    if (path_.empty())
        Complain("the library writes its log to standard error (the program path has no \".\")");
    else
        Complain("log: " + path_);
}

} // namespace tobj
