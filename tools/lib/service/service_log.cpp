// A service's log file and its rotation.
#include "service/service_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tobjservice {
namespace {

// With O_APPEND each write lands at the current end of the file. Open and Rotate both use this, so
// a fresh file gets the same mode and flags.
int OpenForAppending(const std::string &path) {
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
}

size_t SizeOf(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
}

} // namespace

ServiceLog::~ServiceLog() {
    if (fd_ >= 0)
        close(fd_);
}

bool ServiceLog::Open(const std::string &path, size_t limit, std::string *why) {
    std::lock_guard<std::mutex> hold(lock_);
    fd_ = OpenForAppending(path);
    if (fd_ < 0) {
        *why = "cannot open the log " + path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    limit_ = limit;
    // Lines left by earlier runs count towards the limit too.
    size_ = SizeOf(fd_);
    return true;
}

// Each early return leaves fd_ open and usable. After a failed rename size_ keeps its value, so
// the next line that would pass the limit tries again.
void ServiceLog::Rotate() {
    const std::string older = path_ + ".1";
    if (rename(path_.c_str(), older.c_str()) != 0)
        return; // the lines go on into the file as it is
    // The new file is opened before the old descriptor is closed; if that fails, lines still go to
    // the renamed file.
    const int fresh = OpenForAppending(path_);
    if (fresh < 0)
        return;
    close(fd_);
    fd_ = fresh;
    size_ = SizeOf(fd_);
}

void ServiceLog::Line(const std::string &event) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::string head = std::string(stamp) + " " + program_ + "[" + std::to_string(getpid()) + "]: ";
    const std::string line = head + event + "\n";
    bool failed = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // With a limit of 65536 and 65456 bytes written, an 80-byte line still fits exactly, while
        // 81 bytes rotate first. An empty file is never rotated, so a line longer than the limit
        // is written whole.
        if (fd_ >= 0 && size_ > 0 && size_ + line.size() > limit_) {
            Rotate();
            // Says where the lines before it went; counted in the fresh file.
            if (size_ == 0) {
                const std::string note =
                    head + "the log reached its limit of " + std::to_string(limit_) +
                    " bytes; the lines before this one are in " + path_ + ".1\n";
                if (write(fd_, note.data(), note.size()) > 0)
                    size_ += note.size();
            }
        }
        if (fd_ >= 0) {
            failed = write(fd_, line.data(), line.size()) < 0;
            if (!failed)
                size_ += line.size();
        }
    }
    // A line that could not be written goes to standard error even with echo off. It is printed
    // after the lock is released, so a slow terminal doesn't hold up other threads.
    if (echo_ || failed)
        std::fputs(line.c_str(), stderr);
}

std::string LogFilePath(const std::string &root, const std::string &program) {
    return root + "/log/" + program + ".log";
}

} // namespace tobjservice
