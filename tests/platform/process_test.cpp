// Process facilities: the program path as the node knows it, the local clock
// and the thread id.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "kit/machine_test.h"
#include "kit/node.h"
#include "tobjplat/node/machine.h"
#include "tobjplat/win32/process.h"

namespace {

using kit::RunningExecutable;

// Checks the module path, local time, tick count and thread id calls against what the C library
// and the kernel report. The path tests compare ModulePath, which asks with ample room and
// requires that the answer fits, with the program's .exe link in the node's bin folder or with its
// real path when no link counts. The clock and thread tests need no node.
std::string ModulePath() {
    char buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, sizeof buffer);
    return std::string(buffer, n);
}

class ModuleFileName : public kit::MachineTest {
protected:
    // The link is named after the running program's file. The first test finds it in place without
    // making it, so the base fixture's setup must provide it.
    std::string LinkPath() const {
        return root() + "/bin/" + std::filesystem::path(RunningExecutable()).filename().string() +
               ".exe";
    }
};

TEST_F(ModuleFileName, ProgramKnownToTheNodeIsNamedByItsLink) {
    EXPECT_EQ(ModulePath(), LinkPath());
}

// Each step changes what stands at the link's path, so the order matters: a link to another
// program, a copy, nothing, then a right link again.
TEST_F(ModuleFileName, OtherwiseTheRealPathIsGiven) {
    const std::string program = std::filesystem::path(RunningExecutable()).filename().string();
    ASSERT_EQ(tobjplat::MachineLinkProgram(program, "/bin/true"), ERROR_SUCCESS);
    EXPECT_EQ(ModulePath(), RunningExecutable()) << "a link to another program does not count";

    std::filesystem::remove(LinkPath());
    std::filesystem::copy_file(RunningExecutable(), LinkPath());
    EXPECT_EQ(ModulePath(), RunningExecutable()) << "a copy is no link";

    std::filesystem::remove(LinkPath());
    EXPECT_EQ(ModulePath(), RunningExecutable());

    // The good link is restored first, so only the missing variable can explain the real path.
    ASSERT_EQ(tobjplat::MachineLinkProgram(program, RunningExecutable()), ERROR_SUCCESS);
    unsetenv("TOBJ_MACHINE");
    EXPECT_EQ(ModulePath(), RunningExecutable()) << "no node, no link";
}

TEST_F(ModuleFileName, PathThatDoesNotFitIsCutAndTerminated) {
    const std::string full = LinkPath();
    const DWORD length = static_cast<DWORD>(full.size());
    // The 8 spare bytes of 'x' reveal a write beyond the size passed.
    std::string buffer(full.size() + 8, 'x');

    SetLastError(ERROR_CRC);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), length + 1), length);
    EXPECT_EQ(std::string(buffer.c_str()), full);
    EXPECT_EQ(GetLastError(), ERROR_CRC) << "success leaves the last error";

    // The size includes the terminator, so even a buffer of length bytes is one short. A cut path
    // returns the size itself: 10 gives 9 characters and a zero, and 1 gives an empty string.
    for (DWORD size : {length, 10u, 1u}) {
        buffer.assign(full.size() + 8, 'x');
        EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), size), size);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(std::string(buffer.c_str()), full.substr(0, size - 1));
        EXPECT_EQ(buffer[size], 'x') << "nothing written past the buffer";
    }
}

TEST_F(ModuleFileName, OtherModulesAreInvalidHandles) {
    char buffer[MAX_PATH];
    int module = 0;
    EXPECT_EQ(GetModuleFileNameA(&module, buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(LocalTime, AgreesWithTheCLibraryClock) {
    // A try counts only if the second did not change around the reading; five tries make an
    // unlucky run very unlikely.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const time_t before = time(nullptr);
        SYSTEMTIME st{};
        GetLocalTime(&st);
        if (time(nullptr) != before)
            continue; // a second boundary passed between the readings
        tm local{};
        localtime_r(&before, &local);
        // The C structure counts years from 1900 and months from 0, so 124 stands for 2024 and 0
        // for January.
        EXPECT_EQ(st.wYear, local.tm_year + 1900);
        EXPECT_EQ(st.wMonth, local.tm_mon + 1);
        EXPECT_EQ(st.wDay, local.tm_mday);
        EXPECT_EQ(st.wDayOfWeek, local.tm_wday);
        EXPECT_EQ(st.wHour, local.tm_hour);
        EXPECT_EQ(st.wMinute, local.tm_min);
        EXPECT_EQ(st.wSecond, local.tm_sec);
        EXPECT_LT(st.wMilliseconds, 1000);
        return;
    }
    FAIL() << "the clock never held still for a second";
}

TEST(TickCount, CountsTheMillisecondsOfTheMonotonicClock) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const DWORD expected = static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                              static_cast<uint64_t>(now.tv_nsec) / 1000000u);
    const DWORD first = GetTickCount();
    // Unsigned subtraction stays right across the wrap: 5 after 0xFFFFFFFF gives 6. A count behind
    // the expected one would give a huge number and fail.
    EXPECT_LT(first - expected, 50u) << "the same clock, in milliseconds, modulo 2^32";
    Sleep(30);
    const DWORD second = GetTickCount();
    EXPECT_GE(second - first, 30u);
    EXPECT_LT(second - first, 1000u);
}

TEST(ThreadId, IsTheKernelThreadIdAndDiffersBetweenThreads) {
    const DWORD main_id = GetCurrentThreadId();
    EXPECT_EQ(main_id, static_cast<DWORD>(syscall(SYS_gettid)));
    DWORD other_id = main_id;
    std::thread([&other_id] { other_id = GetCurrentThreadId(); }).join();
    EXPECT_NE(other_id, main_id);
    // A child of fork() is a thread of its own, though it began as a copy of this one.
    const pid_t child = fork();
    // _exit ends the child without running the test program's exit handlers or flushing its copied
    // output buffers. An id remembered from the parent would fail this check.
    if (child == 0)
        _exit(GetCurrentThreadId() == static_cast<DWORD>(syscall(SYS_gettid)) &&
                      GetCurrentThreadId() != main_id
                  ? 0
                  : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(GetCurrentThreadId(), main_id);
}

} // namespace
