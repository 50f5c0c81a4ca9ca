// The node's DOS device table through QueryDosDeviceA and DefineDosDeviceA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/machine_test.h"
#include "kit/process.h"
#include "tobjplat/win32/dosdev.h"

namespace {

constexpr DWORD kPush = DDD_RAW_TARGET_PATH;
// Together these flags make the word 7: take away one mapping whose target matches as a whole.
constexpr DWORD kRemove = DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE;

// Splits a name list; *stored is the result of the query.
std::vector<std::string> Query(const char *name, DWORD *error = nullptr, DWORD *stored = nullptr) {
    // Filled with 'x' and not with zeros, so a missing NUL shows and is not covered up by the
    // buffer's initial content.
    std::vector<char> buffer(65536, 'x');
    SetLastError(ERROR_SUCCESS);
    const DWORD n = QueryDosDeviceA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    // The last error is consulted just when the query returns 0. Otherwise the caller gets
    // ERROR_SUCCESS, whatever value was left over.
    if (error)
        *error = n == 0 ? GetLastError() : ERROR_SUCCESS;
    if (stored)
        *stored = n;
    std::vector<std::string> items;
    if (n == 0)
        return items;
    EXPECT_EQ(buffer[n - 1], '\0');
    // The names stand one behind the other, each closed by a NUL, and an empty string ends the
    // list. An empty list is that final NUL alone: the count is 1 and the loop does not run.
    for (const char *p = buffer.data(); *p; p += std::strlen(p) + 1)
        items.emplace_back(p);
    return items;
}

using Names = std::vector<std::string>;

class DosDevices : public kit::MachineTest {
protected:
    // Adds a target in front of those the name already has. Being a void helper, it lets the test
    // go on after a failed ASSERT.
    static void Push(const char *name, const char *target) {
        ASSERT_TRUE(DefineDosDeviceA(kPush, name, target)) << name << " -> " << target;
    }
};

TEST_F(DosDevices, NamesComeInTheOrderOfTheirFirstDefinition) {
    DWORD empty = 0;
    EXPECT_EQ(Query(nullptr, nullptr, &empty), Names{});
    EXPECT_EQ(empty, 1u) << "the empty list is one NUL";
    Push("physicaldrive3", "\\Device\\Harddisk3\\Partition0");
    Push("PhysicalDrive1a", "\\Device\\Harddisk1\\Partition0");
    Push("Harddisk0", "\\Device\\Harddisk0\\Partition1");
    // Differs from the first name just in case, so it adds a target to that name. Its place in the
    // list and its first spelling both stay.
    Push("PHYSICALDRIVE3", "\\Device\\Harddisk4\\Partition0");
    DWORD stored = 0;
    EXPECT_EQ(Query(nullptr, nullptr, &stored),
              (Names{"physicaldrive3", "PhysicalDrive1a", "Harddisk0"}));
    // 14, 15 and 9 characters, each with a NUL, and one NUL for the list: 42 in all.
    EXPECT_EQ(stored, 15u + 16 + 10 + 1) << "both final NULs are counted";
}

TEST_F(DosDevices, NameDefinedAgainAfterItsLastTargetWentComesLast) {
    Push("A", "\\Device\\One");
    Push("B", "\\Device\\Two");
    // Takes the last target and the name with it. The push that follows creates a new entry at the
    // end, in its own spelling, where a name that had been kept would have held its first place.
    ASSERT_TRUE(DefineDosDeviceA(kRemove, "A", "\\Device\\One"));
    Push("a", "\\Device\\Three");
    EXPECT_EQ(Query(nullptr), (Names{"B", "a"}));
}

// The newest target and the newest name go, and others come after them: the
// orders hold as read from the table itself (another thread reads it afresh)
// and as this thread's snapshot has them.
TEST_F(DosDevices, OrdersHoldWhenTheNewestRowsGoAndOthersCome) {
    Push("A", "\\Device\\One");
    Push("B", "\\Device\\Two");
    Push("A", "\\Device\\Three");
    ASSERT_TRUE(DefineDosDeviceA(kRemove, "A", "\\Device\\Three"));
    Push("A", "\\Device\\Four");
    ASSERT_TRUE(DefineDosDeviceA(kRemove, "B", "\\Device\\Two"));
    Push("C", "\\Device\\Five");
    Push("B", "\\Device\\Six");
    Push("C", "\\Device\\Seven");
    const auto expect = [](const char *who) {
        EXPECT_EQ(Query(nullptr), (Names{"A", "C", "B"})) << who;
        EXPECT_EQ(Query("A"), (Names{"\\Device\\Four", "\\Device\\One"})) << who;
        EXPECT_EQ(Query("C"), (Names{"\\Device\\Seven", "\\Device\\Five"})) << who;
    };
    expect("this thread");
    std::thread(expect, "another thread").join();
}

TEST_F(DosDevices, TargetsComeMostRecentFirstAndMayRepeat) {
    Push("Link", "\\Device\\Harddisk0\\Partition1");
    Push("Link", "\\Device\\Harddisk0\\Partition2");
    Push("link", "\\Device\\Harddisk0\\Partition1");
    DWORD stored = 0;
    const Names expected = {"\\Device\\Harddisk0\\Partition1", "\\Device\\Harddisk0\\Partition2",
                            "\\Device\\Harddisk0\\Partition1"};
    EXPECT_EQ(Query("LINK", nullptr, &stored), expected);
    // Each target has 28 characters and a NUL, so the count is 88. The repeated target is counted
    // again.
    EXPECT_EQ(stored, 3u * 29 + 1);
}

TEST_F(DosDevices, RemoveTakesTheMostRecentMatchIgnoringCase) {
    Push("Link", "\\Device\\Harddisk0\\Partition1");
    Push("Link", "\\Device\\Harddisk0\\Partition2");
    Push("Link", "\\Device\\Harddisk0\\Partition1");
    Push("Link", "\\Device\\Harddisk0\\Partition3");
    // From the most recent, the targets are Partition3, 1, 2, 1. The removal passes over the first
    // one, takes the second and leaves the older Partition1 at the end.
    ASSERT_TRUE(DefineDosDeviceA(kRemove, "lInK", "\\DEVICE\\HARDDISK0\\PARTITION1"));
    EXPECT_EQ(Query("Link"),
              (Names{"\\Device\\Harddisk0\\Partition3", "\\Device\\Harddisk0\\Partition2",
                     "\\Device\\Harddisk0\\Partition1"}));
}

TEST_F(DosDevices, NameWithoutTargetsIsNoLongerDefined) {
    Push("Only", "\\Device\\Harddisk0\\Partition1");
    Push("Other", "\\Device\\Harddisk0\\Partition2");
    ASSERT_TRUE(DefineDosDeviceA(kRemove, "Only", "\\Device\\Harddisk0\\Partition1"));
    DWORD error = 0;
    EXPECT_EQ(Query("Only", &error), Names{});
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    // A name that lost its last target disappears from the list of names as well, not just from
    // its own query.
    EXPECT_EQ(Query(nullptr), Names{"Other"});
}

TEST_F(DosDevices, MissingNamesAndMappingsAreNotFound) {
    Push("Link", "\\Device\\Harddisk0\\Partition1");
    DWORD error = 0;
    EXPECT_EQ(Query("Nothing", &error), Names{});
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query("", &error), Names{});
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    // Two ways to miss: here the name exists without this target, and further down the name itself
    // is unknown. Both give the same error, and the existing mapping stays.
    EXPECT_FALSE(DefineDosDeviceA(kRemove, "Link", "\\Device\\Harddisk0\\Partition2"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DefineDosDeviceA(kRemove, "Nothing", "\\Device\\Harddisk0\\Partition1"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query("Link"), Names{"\\Device\\Harddisk0\\Partition1"});
}

TEST_F(DosDevices, OnlyFlagWordsOneAndSevenAreAccepted) {
    Push("Link", "\\Device\\Harddisk0\\Partition1");
    // Covers the flags on their own, incomplete combinations such as 3 and 5, and words that add
    // an unknown bit to a valid one, such as 9 and 0x80000001.
    for (DWORD flags : {0u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 0x80000001u}) {
        EXPECT_FALSE(DefineDosDeviceA(flags, "Link", "\\Device\\Harddisk0\\Partition1")) << flags;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << flags;
    }
    const struct {
        const char *name;
        const char *target;
    } bad[] = {{nullptr, "\\Device\\X"}, {"", "\\Device\\X"}, {"Link", nullptr}, {"Link", ""}};
    // A missing name or target is refused for both valid flag words, so the error is due to the
    // argument.
    for (const auto &b : bad)
        for (DWORD flags : {kPush, kRemove}) {
            EXPECT_FALSE(DefineDosDeviceA(flags, b.name, b.target));
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    EXPECT_EQ(Query("Link"), Names{"\\Device\\Harddisk0\\Partition1"})
        << "refused calls change nothing";
}

TEST_F(DosDevices, ListThatDoesNotFitIsInsufficientBuffer) {
    Push("Alpha", "\\Device\\T1");
    Push("Beta", "\\Device\\T2");
    Push("Beta", "\\Device\\T3");
    const struct {
        const char *name;
        DWORD needed;
    } cases[] = {{nullptr, 6 + 5 + 1}, {"Beta", 11 + 11 + 1}};
    // The names need 6 + 5 + 1 = 12 bytes and Beta's two targets 11 + 11 + 1 = 23. A buffer of
    // exactly that size is enough, and one byte less is not.
    for (const auto &c : cases) {
        std::vector<char> buffer(c.needed);
        EXPECT_EQ(QueryDosDeviceA(c.name, buffer.data(), c.needed), c.needed);
        // The result is 0 and not the size needed, so a caller cannot learn it from this call and
        // has to try again with a larger buffer.
        EXPECT_EQ(QueryDosDeviceA(c.name, buffer.data(), c.needed - 1), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(QueryDosDeviceA(c.name, nullptr, 0), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    }
}

TEST_F(DosDevices, CallsWithoutANodeGivePathNotFound) {
    // First the node's database file goes, then the environment variable too. Queries and
    // definitions must report the same error as opening a disk does.
    std::filesystem::remove(root() + "/machine.db");
    char buffer[64];
    EXPECT_EQ(QueryDosDeviceA(nullptr, buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    unsetenv("TOBJ_MACHINE");
    EXPECT_EQ(QueryDosDeviceA("X", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(DefineDosDeviceA(kPush, "X", "\\Device\\X"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Each call is one transaction: pushes from several threads (each call with its
// own connection) all land, and each thread's own pushes keep their order.
TEST_F(DosDevices, ConcurrentPushesAllLandInOrder) {
    constexpr int kThreads = 4;
    constexpr int kPushes = 40;
    std::vector<std::thread> threads;
    // Threads count their failures in elements of their own, so no lock is needed, and the counts
    // are read after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kPushes; ++i) {
                const std::string target =
                    "\\Device\\T" + std::to_string(t) + "_" + std::to_string(i);
                if (!DefineDosDeviceA(kPush, "Busy", target.c_str()))
                    ++failures[t];
            }
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    const Names targets = Query("Busy");
    ASSERT_EQ(targets.size(), static_cast<size_t>(kThreads * kPushes));
    // The threads' targets may be mixed in any way, but those of one thread must count down from
    // 39 to 0, because the query returns the newest first.
    std::vector<int> next(kThreads, kPushes - 1); // most recent first
    for (const std::string &target : targets) {
        // The prefix has 9 characters, so the thread's digit is at index 9. This holds for up to
        // ten threads.
        const int t = target[9] - '0';
        EXPECT_EQ(target, "\\Device\\T" + std::to_string(t) + "_" + std::to_string(next[t]));
        --next[t];
    }
}

TEST_F(DosDevices, ThreeEqualMappingsGoOneRemovalAtATime) {
    Push("Link", "\\Device\\Harddisk1\\Partition1");
    Push("Link", "\\Device\\Harddisk2\\Partition1");
    Push("Link", "\\Device\\Harddisk1\\Partition1");
    Push("Link", "\\Device\\Harddisk1\\Partition1");
    const std::string one = "\\Device\\Harddisk1\\Partition1";
    const std::string kept = "\\Device\\Harddisk2\\Partition1";
    EXPECT_EQ(Query("Link"), (Names{one, one, kept, one}));
    // What is left after each removal. Matches disappear from the front, and the different target
    // between them keeps its place relative to the rest.
    const Names after[] = {{one, kept, one}, {kept, one}, {kept}};
    for (const Names &expected : after) {
        ASSERT_TRUE(DefineDosDeviceA(kRemove, "LINK", "\\device\\harddisk1\\partition1"));
        EXPECT_EQ(Query("Link"), expected) << "the most recent of the three goes first";
    }
    // A fourth removal finds no match left. It must fail and may not take the remaining target
    // instead.
    EXPECT_FALSE(DefineDosDeviceA(kRemove, "Link", "\\Device\\Harddisk1\\Partition1"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query("Link"), Names{kept}) << "the other target stays";
}

TEST_F(DosDevices, TargetsOverAKilobyteAreKeptWhole) {
    const std::string long_target = "\\Device\\" + std::string(1500, 'L');
    Push("Long", long_target.c_str());
    Push("Long", "\\Device\\Harddisk0\\Partition1");
    DWORD stored = 0;
    EXPECT_EQ(Query("long", nullptr, &stored),
              (Names{"\\Device\\Harddisk0\\Partition1", long_target}));
    // 28 characters and a NUL, 1508 characters and a NUL, then the final NUL: 1539 bytes.
    EXPECT_EQ(stored, 29u + long_target.size() + 1 + 1);
    std::vector<char> small(1024);
    // A list that does not fit is refused as a whole, not cut off at 1024 bytes.
    EXPECT_EQ(QueryDosDeviceA("Long", small.data(), 1024), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The match works on the full 1508 characters, so a long target can be removed like a short
    // one.
    ASSERT_TRUE(DefineDosDeviceA(kRemove, "Long", long_target.c_str()));
    EXPECT_EQ(Query("Long"), Names{"\\Device\\Harddisk0\\Partition1"});
}

// What a reader that starts at 4096 bytes and grows by 4096 finds: the exact
// count once the buffer is large enough, ERROR_INSUFFICIENT_BUFFER before.
TEST_F(DosDevices, ListsPastFourKilobytesAreReportedWhole) {
    constexpr int kNames = 600; // "Name000" ... 8 bytes each: 4,801 with the end
    for (int i = 0; i < kNames; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Name%03d", i);
        Push(name, "\\Device\\Harddisk0\\Partition0");
    }
    constexpr int kTargets = 150; // 30 bytes and a NUL each: 4,651 with the end
    for (int i = 0; i < kTargets; ++i) {
        char target[40];
        // i % 10 keeps the disk number at one digit and %03d the partition number at three, so the
        // targets all have the same length and the size below can be multiplied out.
        std::snprintf(target, sizeof target, "\\Device\\Harddisk%d\\Partition%03d", i % 10, i);
        Push("Many", target);
    }
    // The name list also holds "Many", which adds 5 bytes: 4800 + 5 + 1 = 4806. The targets of
    // "Many" take 150 x 31 + 1 = 4651.
    const struct {
        const char *name;
        DWORD size;
    } lists[] = {{nullptr, kNames * 8 + 5 + 1}, {"Many", kTargets * 31 + 1}};
    for (const auto &list : lists) {
        SCOPED_TRACE(list.name ? list.name : "(all names)");
        // Makes sure the first buffer really is too small, should the numbers of names or targets
        // be changed.
        ASSERT_GT(list.size, 4096u);
        std::vector<char> buffer(4096);
        DWORD stored = QueryDosDeviceA(list.name, buffer.data(), 4096);
        EXPECT_EQ(stored, 0u);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        buffer.resize(8192);
        stored = QueryDosDeviceA(list.name, buffer.data(), 8192);
        EXPECT_EQ(stored, list.size);
        EXPECT_EQ(buffer[stored - 1], '\0');
        // The last two bytes are the NUL of the final string and the NUL of the list.
        EXPECT_EQ(buffer[stored - 2], '\0');
    }
    EXPECT_EQ(Query(nullptr).size(), static_cast<size_t>(kNames + 1));
    // The last target pushed has i = 149, which gives disk 9.
    EXPECT_EQ(Query("Many").front(), "\\Device\\Harddisk9\\Partition149");
}

// True when `all` is an interleaving of `a` and `b`, each kept in its order.
bool IsInterleaving(const Names &all, const Names &a, const Names &b) {
    // Targets of the two are told apart by their prefix, so one pass decides.
    size_t i = 0, j = 0;
    // An entry goes to `a` whenever it fits there and is not reconsidered. With shared targets
    // that could go wrong: for p, q, p, r with a = {p, r} and b = {p, q}, the first p would go to
    // `a` and q would then fit nowhere, although an interleaving exists.
    for (const std::string &t : all) {
        if (i < a.size() && t == a[i])
            ++i;
        else if (j < b.size() && t == b[j])
            ++j;
        else
            return false;
    }
    // Both lists must be used up, or a mapping that was lost from the table would go unnoticed.
    return i == a.size() && j == b.size();
}

// A newline at the end of the text does not produce an additional empty line, so the number of
// lines is the number of targets printed.
Names Lines(const std::string &text) {
    Names lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Two processes push and remove mappings of the same names (some the same
// pairs) at the same time, some 700 calls each. Every call of each succeeds,
// each snapshot it takes holds its own mappings exactly, and the table ends
// as some order of the two sequences of calls leaves it.
TEST_F(DosDevices, TwoProcessesChangingTheSameNamesEndWithSomeOrderOfTheirCalls) {
    constexpr int kRounds = 120;
    const std::string go = root() + "/go";
    kit::ProgramRun runs[2];
    std::vector<std::thread> starters;
    // One thread per program lets both run at the same time. Each stores its result in its own
    // element of `runs`, and w is captured by value because the loop goes on changing it.
    for (int w = 0; w < 2; ++w)
        starters.emplace_back([w, &runs, &go] {
            runs[w] = kit::RunProgram(
                {DOSDEV_WORKER_PATH, std::to_string(w), std::to_string(kRounds), go});
        });
    // Creates the empty file whose path both programs were given, after both starter threads have
    // been launched.
    std::ofstream(go).close();
    for (std::thread &t : starters)
        t.join();
    // Checked after both joins, since an ASSERT that left the test with a thread still joinable
    // would end the process.
    for (const kit::ProgramRun &run : runs)
        ASSERT_EQ(run.code, 0) << run.err;

    const Names first = Lines(runs[0].out);
    const Names second = Lines(runs[1].out);
    // Of 120 rounds a third, 40, leave no lasting mapping under "Shared", so each program has to
    // report 80.
    EXPECT_EQ(first.size(), static_cast<size_t>(kRounds - kRounds / 3));
    EXPECT_EQ(second.size(), first.size());
    // The comparison goes through the lists in order, so the programs' lines have to run as the
    // query does, from the most recent to the oldest.
    EXPECT_TRUE(IsInterleaving(Query("Shared"), first, second));
    // These two names must have lost all their targets by the end. A removal that was lost or took
    // effect twice would leave a target behind or make a later removal fail.
    for (const char *gone : {"Common", "Flicker"}) {
        DWORD error = 0;
        EXPECT_EQ(Query(gone, &error), Names{}) << gone;
        EXPECT_EQ(error, ERROR_FILE_NOT_FOUND) << gone;
    }
    EXPECT_EQ(Query(nullptr), Names{"Shared"});
}

} // namespace
