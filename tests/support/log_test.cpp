// The diagnostic log: the line and its prefix from one reading of the clock,
// appending, the fallback to standard error, and how the log path is formed
// from the program path (and when it is not).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <latch>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <windows.h>

#include "kit/machine_test.h"
#include "canned_answers.h"
#include "kit/node.h"
#include "kit/process.h"
#include "support/log.h"
#include "testing/fault.h"
#include "tobjplat/node/machine.h"

namespace {

namespace fault = tobjplat::fault;
using fault::Fn;

// Stands for one message prefix in the expected texts below.
const std::string kPrefix = "<prefix>";

using kit::RunningExecutable;
std::string ProgramName() { return std::filesystem::path(RunningExecutable()).filename().string(); }

// The local time that a line's date "mm/dd/yy" and time "hh:mm:ss" name, read
// by the C library's calendar; -1 when they don't parse.
std::time_t LocalTimeOf(const kit::LogEntry &e) {
    std::tm t{};
    char end = 0;
    if (std::sscanf(e.date.c_str(), "%2d/%2d/%2d%c", &t.tm_mon, &t.tm_mday, &t.tm_year, &end) != 3 ||
        std::sscanf(e.time.c_str(), "%2d:%2d:%2d%c", &t.tm_hour, &t.tm_min, &t.tm_sec, &end) != 3)
        return -1;
    t.tm_mon -= 1;
    t.tm_year += 100; // years 2000 to 2099
    t.tm_isdst = -1;
    return std::mktime(&t);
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

// The line's date and time lie between two readings of the test's own clock.
TEST_F(LogTest, LineStartsWithLocalDateTimeAndThreadId) {
    const std::time_t before = std::time(nullptr);
    LogMessage("Writing the disk key\n");
    const std::time_t after = std::time(nullptr);

    const std::vector<kit::LogEntry> entries = Log().Entries();
    ASSERT_EQ(entries.size(), 1u);
    const kit::LogEntry &e = entries[0];
    const std::time_t logged = LocalTimeOf(e);
    EXPECT_GE(logged, before) << e.date << " " << e.time;
    EXPECT_LE(logged, after) << e.date << " " << e.time;
    EXPECT_EQ(e.thread, GetCurrentThreadId());
    EXPECT_EQ(e.text, "Writing the disk key\n");
    EXPECT_TRUE(Matches(Log().Raw(), kPrefix + "Writing the disk key\n")) << Log().Raw();
}

// The clock turns to the next day between two readings: the line takes its
// date and its time from one of them, never the time of one day and the date of
// the next.
TEST_F(LogTest, LineTakesDateAndTimeFromOneReadingOfTheClock) {
    SYSTEMTIME evening{};
    evening.wYear = 1999;
    evening.wMonth = 12;
    evening.wDay = 31;
    evening.wHour = 23;
    evening.wMinute = 59;
    evening.wSecond = 59;
    evening.wMilliseconds = 999;
    SYSTEMTIME midnight{};
    midnight.wYear = 2000;
    midnight.wMonth = 1;
    midnight.wDay = 1;
    invtest::CannedClock clock({evening, midnight});
    LogMessage("at midnight\n");

    const std::vector<kit::LogEntry> entries = Log().Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].date + " " + entries[0].time, "12/31/99 23:59:59");
    EXPECT_EQ(clock.answered(), 1u) << "one reading per line";
}

TEST_F(LogTest, ExpandsTheFormatWithItsArguments) {
    LogMessage("%s %d 0x%x %u%%\n", "disk", -7, 0xBEEFu, 42u);
    EXPECT_EQ(Log().Texts(), (std::vector<std::string>{"disk -7 0xbeef 42%\n"}));
}

// Lines of every length land whole, those longer than the writer's own
// buffer among them.
TEST_F(LogTest, LongLinesLandWhole) {
    std::vector<std::string> want;
    for (const size_t length : {size_t{900}, size_t{1023}, size_t{1024}, size_t{5000}}) {
        const std::string text(length, 'x');
        LogMessage("%s\n", text.c_str());
        want.push_back(text + "\n");
    }
    EXPECT_EQ(Log().Texts(), want);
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

// Between two messages the log may be moved away (rotated), deleted, or
// replaced by another file: the next line goes to whatever file the log path
// names then, made anew when there is none.
TEST_F(LogTest, NextLineGoesToTheFileThatThePathNamesNow) {
    const std::string path = Log().path();
    LogMessage("one\n");
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    LogMessage("two\n");
    EXPECT_EQ(kit::LogReader(path + ".1").Texts(), (std::vector<std::string>{"one\n"}));
    EXPECT_EQ(Log().Texts(), (std::vector<std::string>{"two\n"}));

    ASSERT_TRUE(std::filesystem::remove(path));
    LogMessage("three\n");
    EXPECT_EQ(Log().Texts(), (std::vector<std::string>{"three\n"}));

    {
        std::FILE *f = std::fopen((path + ".new").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("fresh file\n", f);
        std::fclose(f);
    }
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    LogMessage("four\n");
    EXPECT_TRUE(Matches(Log().Raw(), "fresh file\n" + kPrefix + "four\n")) << Log().Raw();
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

// The program the log tests run from paths of their choice: it writes each of
// its arguments as one message.
const std::string kWriter = TOBJ_LOG_WRITER;

// A copy of the writer at `path` (its folders made), runnable.
::testing::AssertionResult PlaceWriter(const std::string &path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (!ec)
        std::filesystem::copy_file(kWriter, path, ec);
    if (ec)
        return ::testing::AssertionFailure() << "cannot copy " << kWriter << " to " << path << ": "
                                             << ec.message();
    return ::testing::AssertionSuccess();
}

// Every *.log file below `folder`, relative to it.
std::set<std::string> LogFilesBelow(const std::string &folder) {
    std::set<std::string> logs;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".log")
            logs.insert(std::filesystem::relative(entry.path(), folder).string());
    return logs;
}

// A program path below a folder of the test, and where its log must be.
struct PathRuleCase {
    const char *name;
    const char *program;
    const char *log;
};

class LogPathRule : public kit::MachineTest, public ::testing::WithParamInterface<PathRuleCase> {};

// The log path is the program path cut at the last "." of its file name (behind
// the last '\\' or '/'), or the whole program path when the file name has none,
// followed by ".log". The program runs without a node, so the platform names it
// by its real path.
TEST_P(LogPathRule, LogLiesBesideTheProgramUnderItsFileName) {
    const PathRuleCase &c = GetParam();
    const std::string folder = root() + "/programs";
    const std::string program = folder + "/" + c.program;
    ASSERT_TRUE(PlaceWriter(program));

    const kit::ProgramRun run = kit::RunProgram({program, "first", "second"}, "", {"TOBJ_MACHINE"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "") << "nothing goes to standard error";
    EXPECT_EQ(LogFilesBelow(folder), std::set<std::string>{c.log});
    EXPECT_EQ(kit::LogReader(folder + "/" + c.log).Texts(),
              (std::vector<std::string>{"first\n", "second\n"}));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LogPathRule,
    ::testing::Values(
        PathRuleCase{"Extension", "bin/admin.exe", "bin/admin.log"},
        PathRuleCase{"NoExtension", "bin/admin", "bin/admin.log"},
        PathRuleCase{"NoExtensionInAFolderWithADot", "my.tools/admin", "my.tools/admin.log"},
        PathRuleCase{"NoExtensionInAHiddenFolder", ".local/bin/tobj", ".local/bin/tobj.log"},
        PathRuleCase{"SeveralDots", "v1.2/admin.x.exe", "v1.2/admin.x.log"},
        // A backslash is the separator of NT paths: a "." in front of it is in a
        // folder name (this file is named "my.tools\\admin" on Linux).
        PathRuleCase{"NoExtensionBehindABackslash", "d/my.tools\\admin", "d/my.tools\\admin.log"},
        PathRuleCase{"ExtensionBehindABackslash", "d/my.tools\\admin.exe",
                     "d/my.tools\\admin.log"}),
    [](const auto &info) { return std::string(info.param.name); });

// The node names a program by its link <root>/bin/<program>.exe only while the
// link leads to the running executable. A program run from another build than
// the one the link leads to is named by its real path, which has no extension:
// its log still lies beside it, and the build the link leads to logs by the link.
TEST_F(LogTest, ProgramOfAnotherBuildThanItsNodeLinkLogsBesideItself) {
    const std::string name = std::filesystem::path(kWriter).filename().string();
    const std::string linked = root() + "/builds/linked/" + name;
    const std::string other = root() + "/builds/other/" + name;
    ASSERT_TRUE(PlaceWriter(linked));
    ASSERT_TRUE(PlaceWriter(other));
    ASSERT_EQ(tobjplat::MachineLinkProgram(name, linked), ERROR_SUCCESS);

    for (const std::string &program : {other, linked}) {
        const kit::ProgramRun run = kit::RunProgram({program, program});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.err, "") << program;
    }
    EXPECT_EQ(kit::LogReader(other + ".log").Texts(), (std::vector<std::string>{other + "\n"}));
    EXPECT_EQ(kit::LogReader(root() + "/bin/" + name + ".log").Texts(),
              (std::vector<std::string>{linked + "\n"}));
    EXPECT_EQ(LogFilesBelow(root()),
              (std::set<std::string>{"bin/" + name + ".log", "builds/other/" + name + ".log"}));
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
        node += '/';
        node.append(part, 'n');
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

// Two processes that write to one log at once: every line of each lands once,
// whole, with its own prefix.
TEST_F(LogTest, TwoProcessesAppendingAtOnceLoseNoLine) {
    constexpr int kLines = 300;
    const std::string program = root() + "/writers/writer";
    ASSERT_TRUE(PlaceWriter(program));
    std::vector<std::string> first{program};
    std::vector<std::string> second{program};
    std::multiset<std::string> want;
    for (int i = 0; i < kLines; ++i) {
        first.push_back("first " + std::to_string(i));
        second.push_back("second " + std::to_string(i));
        want.insert(first.back() + "\n");
        want.insert(second.back() + "\n");
    }
    kit::BackgroundProgram a(first);
    kit::BackgroundProgram b(second);
    ASSERT_TRUE(a.started() && b.started());
    EXPECT_EQ(a.Finish(std::chrono::seconds(60)).code, 0);
    EXPECT_EQ(b.Finish(std::chrono::seconds(60)).code, 0);

    const kit::LogReader log(program + ".log");
    std::multiset<std::string> got;
    for (const kit::LogEntry &e : log.Entries())
        got.insert(e.text);
    EXPECT_EQ(got, want);
    // Each line keeps its own order within its process.
    int next = 0;
    for (const kit::LogEntry &e : log.Entries()) {
        if (e.text.rfind("first ", 0) == 0) {
            EXPECT_EQ(e.text, "first " + std::to_string(next++) + "\n");
        }
    }
    EXPECT_EQ(next, kLines);
}

} // namespace
