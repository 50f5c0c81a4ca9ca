// The diagnostic log: the line and its prefix, appending, the fallback to
// standard error, and how the log path is formed (and when it is not).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "kit/machine_test.h"
#include "kit/node.h"
#include "support/log.h"
#include "testing/fault.h"
#include "tobjplat/machine.h"

namespace {

namespace fault = tobjplat::fault;
using fault::Fn;

// Stands for one message prefix in the expected texts below.
const std::string kPrefix = "<prefix>";

using kit::RunningExecutable;
std::string ProgramName() { return std::filesystem::path(RunningExecutable()).filename().string(); }

std::string DateOf(const SYSTEMTIME &t) {
    char text[24];
    std::snprintf(text, sizeof text, "%02u/%02u/%02u", unsigned{t.wMonth}, unsigned{t.wDay},
                  unsigned{t.wYear} % 100u);
    return text;
}

std::string TimeOf(const SYSTEMTIME &t) {
    char text[24];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned{t.wHour}, unsigned{t.wMinute},
                  unsigned{t.wSecond});
    return text;
}

// The length of a prefix "mm/dd/yy hh:mm:ss : (<digits>) : " at `at`, or 0.
size_t PrefixAt(const std::string &s, size_t at) {
    const std::string shape = "99/99/99 99:99:99 : (";
    if (at + shape.size() > s.size())
        return 0;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(s[at + i]))
                            : s[at + i] != shape[i])
            return 0;
    size_t end = at + shape.size();
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end])))
        ++end;
    if (end == at + shape.size() || s.compare(end, 4, ") : ") != 0)
        return 0;
    return end + 4 - at;
}

// `text` equals `expected` once every message prefix in it is read as kPrefix.
bool Matches(const std::string &text, const std::string &expected) {
    std::string masked;
    for (size_t at = 0; at < text.size();) {
        const size_t length = PrefixAt(text, at);
        masked += length != 0 ? kPrefix : text.substr(at, 1);
        at += length != 0 ? length : 1;
    }
    return masked == expected;
}

using LogTest = kit::MachineTest;

TEST_F(LogTest, LineStartsWithLocalDateTimeAndThreadId) {
    SYSTEMTIME before;
    GetLocalTime(&before);
    LogMessage("Writing the disk key\n");
    SYSTEMTIME after;
    GetLocalTime(&after);

    const std::vector<kit::LogEntry> entries = Log().Entries();
    ASSERT_EQ(entries.size(), 1u);
    const kit::LogEntry &e = entries[0];
    EXPECT_TRUE(e.date == DateOf(before) || e.date == DateOf(after)) << e.date;
    EXPECT_GE(e.time, TimeOf(before));
    EXPECT_LE(e.time, TimeOf(after));
    EXPECT_EQ(e.thread, GetCurrentThreadId());
    EXPECT_EQ(e.text, "Writing the disk key\n");
    EXPECT_TRUE(Matches(Log().Raw(), kPrefix + "Writing the disk key\n")) << Log().Raw();
}

TEST_F(LogTest, ExpandsTheFormatWithItsArguments) {
    LogMessage("%s %d 0x%x %u%%\n", "disk", -7, 0xBEEFu, 42u);
    EXPECT_EQ(Log().Texts(), (std::vector<std::string>{"disk -7 0xbeef 42%\n"}));
}

TEST_F(LogTest, AppendsAndNeverTruncates) {
    {
        std::FILE *f = std::fopen(Log().path().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("earlier line\n", f);
        std::fclose(f);
    }
    LogMessage("one\n");
    LogMessage("two\n");
    EXPECT_TRUE(Matches(Log().Raw(), "earlier line\n" + kPrefix + "one\n" + kPrefix + "two\n"))
        << Log().Raw();
}

TEST_F(LogTest, FormatWithoutLineEndLeavesTheNextPrefixOnTheLine) {
    LogMessage("part %d", 1);
    LogMessage("part %s\n ", "two");
    LogMessage("three\n");
    EXPECT_EQ(Log().Texts(), (std::vector<std::string>{"part 1", "part two\n ", "three\n"}));
    EXPECT_TRUE(Matches(Log().Raw(), kPrefix + "part 1" + kPrefix + "part two\n " + kPrefix +
                                         "three\n"))
        << Log().Raw();
}

TEST_F(LogTest, UnopenableLogSendsNoticeAndLineToStderrAndTheNextMessageTriesAgain) {
    const std::string path = Log().path();
    ASSERT_TRUE(std::filesystem::create_directory(path));
    ::testing::internal::CaptureStderr();
    LogMessage("first %d\n", 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Matches(err, "Couldn't open logfile " + path + kPrefix + "first 1\n")) << err;

    ASSERT_TRUE(std::filesystem::remove(path));
    ::testing::internal::CaptureStderr();
    LogMessage("second\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Log().Texts(), (std::vector<std::string>{"second\n"}));
}

// Without the node's link the program is known by its real path, which in the
// build tree has no ".": no log path can be formed, so nothing is created.
TEST_F(LogTest, ExecutablePathWithoutDotNeverCreatesALogFile) {
    const std::string exe = RunningExecutable();
    if (exe.find('.') != std::string::npos)
        GTEST_SKIP() << "the test program's own path has a \".\": " << exe;
    const std::string link = root() + "/bin/" + ProgramName() + ".exe";
    ASSERT_TRUE(std::filesystem::remove(link));

    for (const char *text : {"lost\n", "lost again\n"}) {
        ::testing::internal::CaptureStderr();
        LogMessage("%s", text);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Matches(err, "Couldn't open logfile " + kPrefix + text)) << err;
    }
    EXPECT_FALSE(Log().Exists());
    for (const auto &entry : std::filesystem::directory_iterator(root() + "/bin"))
        EXPECT_NE(entry.path().extension(), ".log") << entry.path();

    // Each message looks the path up again: once the node knows the program,
    // the log file appears.
    ASSERT_EQ(tobjplat::MachineLinkProgram(ProgramName(), exe), ERROR_SUCCESS);
    LogMessage("found\n");
    EXPECT_EQ(Log().Texts(), (std::vector<std::string>{"found\n"}));
}

// A step of forming the log path fails once: that message goes to stderr behind
// the notice with an empty name, the next one forms the path.
struct PathFailureCase {
    const char *name;
    Fn fn;
    DWORD error;
};

class LogPathFailure : public kit::MachineTest,
                       public ::testing::WithParamInterface<PathFailureCase> {};

TEST_P(LogPathFailure, MessageGoesToStderrAndTheNextFormsThePath) {
    fault::FailCall(GetParam().fn, 1, GetParam().error);
    ::testing::internal::CaptureStderr();
    LogMessage("early\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fault::Fired(GetParam().fn), 1u);
    EXPECT_TRUE(Matches(err, "Couldn't open logfile " + kPrefix + "early\n")) << err;
    EXPECT_FALSE(Log().Exists());
    LogMessage("later\n");
    EXPECT_EQ(Log().Texts(), (std::vector<std::string>{"later\n"}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LogPathFailure,
    ::testing::Values(PathFailureCase{"ProgramPath", Fn::GetModuleFileNameA, ERROR_INVALID_HANDLE},
                      PathFailureCase{"PathCopy", Fn::HeapAlloc, ERROR_NOT_ENOUGH_MEMORY}),
    [](const auto &info) { return std::string(info.param.name); });

// The program path has `GetParam()` characters: up to 259 it fits the 260
// characters of the lookup with its terminator and the log lies beside it;
// from 260 on it is cut and no log path is formed.
class LogLongProgramPath : public kit::MachineTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(LogLongProgramPath, FormsTheLogPathOnlyWhenTheProgramPathFits) {
    const size_t length = GetParam();
    const std::string tail = "/bin/" + ProgramName() + ".exe";
    std::string node = root();
    ASSERT_LT(node.size() + tail.size() + 2, length);
    for (size_t pad = length - node.size() - tail.size(); pad > 0;) {
        size_t part = std::min<size_t>(pad - 1, 200); // "/" and a name
        if (pad - part - 1 == 1)
            --part; // no single "/" left over
        node += "/" + std::string(part, 'n');
        pad -= part + 1;
    }
    ASSERT_EQ(node.size() + tail.size(), length);
    ASSERT_TRUE(std::filesystem::create_directories(node));
    ASSERT_EQ(setenv("TOBJ_MACHINE", node.c_str(), 1), 0);
    ASSERT_EQ(tobjplat::MachineInit(), ERROR_SUCCESS);
    ASSERT_EQ(tobjplat::MachineLinkProgram(ProgramName(), RunningExecutable()), ERROR_SUCCESS);

    const std::string log = node + "/bin/" + ProgramName() + ".log";
    ::testing::internal::CaptureStderr();
    LogMessage("long\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (length < MAX_PATH) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(kit::LogReader(log).Texts(), (std::vector<std::string>{"long\n"}));
    } else {
        EXPECT_TRUE(Matches(err, "Couldn't open logfile " + kPrefix + "long\n")) << err;
        EXPECT_FALSE(kit::LogReader(log).Exists());
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, LogLongProgramPath,
                         ::testing::Values(size_t{259}, size_t{260}, size_t{300}));

TEST_F(LogTest, KeepsTheCallersLastError) {
    for (DWORD error : {DWORD{ERROR_INSUFFICIENT_BUFFER}, DWORD{1234}, DWORD{ERROR_SUCCESS}}) {
        SetLastError(error);
        LogMessage("kept %u\n", error);
        EXPECT_EQ(GetLastError(), error);
    }
    // An earlier "buffer too small" did not pass for a cut program path.
    EXPECT_EQ(Log().Texts(), (std::vector<std::string>{"kept 122\n", "kept 1234\n", "kept 0\n"}));
}

TEST_F(LogTest, ThreadsWhoseFirstMessagesMeetShareOneLog) {
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    std::vector<DWORD> ids(kThreads);
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ids[i] = GetCurrentThreadId();
            start.arrive_and_wait();
            LogMessage("thread %d\n", i);
        });
    for (std::thread &t : threads)
        t.join();

    std::set<std::string> texts;
    std::set<unsigned long> seen;
    for (const kit::LogEntry &e : Log().Entries()) {
        texts.insert(e.text);
        seen.insert(e.thread);
    }
    std::set<std::string> want;
    std::set<unsigned long> want_ids;
    for (int i = 0; i < kThreads; ++i) {
        want.insert("thread " + std::to_string(i) + "\n");
        want_ids.insert(ids[i]);
    }
    EXPECT_EQ(texts, want);
    EXPECT_EQ(seen, want_ids);
}

} // namespace
