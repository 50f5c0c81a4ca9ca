// Process facilities: the program's path as the node knows it, the local
// clock, the thread id and sleeping.
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/errors.h"
#include "base/fault_gate.h"
#include "tobjplat/node/machine.h"
#include "tobjplat/win32/process.h"

namespace {

constexpr char kSelf[] = "/proc/self/exe";

bool SameFile(const std::string &a, const char *b) {
    struct stat sa;
    struct stat sb;
    return stat(a.c_str(), &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// <root>/bin/<program>.exe when that link leads to the running executable, else
// the executable's own path.
std::string ProgramPath() {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::read_symlink(kSelf, ec);
    if (ec)
        return std::string();
    const std::string root = tobjplat::MachineRoot();
    if (!root.empty()) {
        const std::string link = root + "/bin/" + real.filename().string() + ".exe";
        struct stat st;
        if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && SameFile(link, kSelf))
            return link;
    }
    return real.string();
}

} // namespace

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (!tobjplat::fault::Enter(tobjplat::fault::Fn::GetModuleFileNameA))
        return 0;
    if (hModule != nullptr)
        return tobjplat::Fail(ERROR_INVALID_HANDLE, DWORD{0});
    const std::string path = ProgramPath();
    if (path.empty())
        return tobjplat::Fail(ERROR_FILE_NOT_FOUND, DWORD{0});
    if (path.size() < nSize) {
        std::memcpy(lpFilename, path.c_str(), path.size() + 1);
        return static_cast<DWORD>(path.size());
    }
    if (nSize > 0) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
    }
    return tobjplat::Fail(ERROR_INSUFFICIENT_BUFFER, nSize);
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    lpSystemTime->wYear = static_cast<WORD>(local.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(local.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(local.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(local.tm_min);
    lpSystemTime->wSecond = static_cast<WORD>(local.tm_sec);
    lpSystemTime->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

DWORD WINAPI GetTickCount(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                        static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

namespace {

// Counts the fork()s this process made: a child's one thread is a copy of
// the thread that forked, its kept id included.
std::atomic<unsigned> g_forks{0};

void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

} // namespace

// Asked of the kernel once per thread (the library's log asks for every line).
DWORD WINAPI GetCurrentThreadId(void) {
    static const bool watched = pthread_atfork(nullptr, nullptr, CountFork) == 0;
    thread_local pid_t id = 0;
    thread_local unsigned forks = 0;
    const unsigned now = g_forks.load(std::memory_order_relaxed);
    if (!watched)
        return static_cast<DWORD>(gettid());
    if (id == 0 || forks != now) {
        id = gettid();
        forks = now;
    }
    return static_cast<DWORD>(id);
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        for (;;)
            pause();
    }
    timespec left{static_cast<time_t>(dwMilliseconds / 1000),
                  static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    // A signal cuts nanosleep short; the rest of the time is slept after it.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
