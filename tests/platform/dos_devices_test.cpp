// The node's DOS device table through QueryDosDeviceA and DefineDosDeviceA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kit/machine_test.h"
#include "tobjplat/dosdev.h"

namespace {

constexpr DWORD kPush = DDD_RAW_TARGET_PATH;
constexpr DWORD kRemove = DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE;

// Splits a name list; *stored is the result of the query.
std::vector<std::string> Query(const char *name, DWORD *error = nullptr, DWORD *stored = nullptr) {
    std::vector<char> buffer(65536, 'x');
    SetLastError(ERROR_SUCCESS);
    const DWORD n = QueryDosDeviceA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (error)
        *error = n == 0 ? GetLastError() : ERROR_SUCCESS;
    if (stored)
        *stored = n;
    std::vector<std::string> items;
    if (n == 0)
        return items;
    EXPECT_EQ(buffer[n - 1], '\0');
    for (const char *p = buffer.data(); *p; p += std::strlen(p) + 1)
        items.emplace_back(p);
    return items;
}

using Names = std::vector<std::string>;

class DosDevices : public kit::MachineTest {
protected:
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
    Push("PHYSICALDRIVE3", "\\Device\\Harddisk4\\Partition0");
    DWORD stored = 0;
    EXPECT_EQ(Query(nullptr, nullptr, &stored),
              (Names{"physicaldrive3", "PhysicalDrive1a", "Harddisk0"}));
    EXPECT_EQ(stored, 15u + 16 + 10 + 1) << "both final NULs are counted";
}

TEST_F(DosDevices, NameDefinedAgainAfterItsLastTargetWentComesLast) {
    Push("A", "\\Device\\One");
    Push("B", "\\Device\\Two");
    ASSERT_TRUE(DefineDosDeviceA(kRemove, "A", "\\Device\\One"));
    Push("a", "\\Device\\Three");
    EXPECT_EQ(Query(nullptr), (Names{"B", "a"}));
}

TEST_F(DosDevices, TargetsComeMostRecentFirstAndMayRepeat) {
    Push("Link", "\\Device\\Harddisk0\\Partition1");
    Push("Link", "\\Device\\Harddisk0\\Partition2");
    Push("link", "\\Device\\Harddisk0\\Partition1");
    DWORD stored = 0;
    const Names expected = {"\\Device\\Harddisk0\\Partition1", "\\Device\\Harddisk0\\Partition2",
                            "\\Device\\Harddisk0\\Partition1"};
    EXPECT_EQ(Query("LINK", nullptr, &stored), expected);
    EXPECT_EQ(stored, 3u * 29 + 1);
}

TEST_F(DosDevices, RemoveTakesTheMostRecentMatchIgnoringCase) {
    Push("Link", "\\Device\\Harddisk0\\Partition1");
    Push("Link", "\\Device\\Harddisk0\\Partition2");
    Push("Link", "\\Device\\Harddisk0\\Partition1");
    Push("Link", "\\Device\\Harddisk0\\Partition3");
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
    EXPECT_EQ(Query(nullptr), Names{"Other"});
}

TEST_F(DosDevices, MissingNamesAndMappingsAreNotFound) {
    Push("Link", "\\Device\\Harddisk0\\Partition1");
    DWORD error = 0;
    EXPECT_EQ(Query("Nothing", &error), Names{});
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query("", &error), Names{});
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DefineDosDeviceA(kRemove, "Link", "\\Device\\Harddisk0\\Partition2"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DefineDosDeviceA(kRemove, "Nothing", "\\Device\\Harddisk0\\Partition1"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query("Link"), Names{"\\Device\\Harddisk0\\Partition1"});
}

TEST_F(DosDevices, OnlyFlagWordsOneAndSevenAreAccepted) {
    Push("Link", "\\Device\\Harddisk0\\Partition1");
    for (DWORD flags : {0u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 0x80000001u}) {
        EXPECT_FALSE(DefineDosDeviceA(flags, "Link", "\\Device\\Harddisk0\\Partition1")) << flags;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << flags;
    }
    const struct {
        const char *name;
        const char *target;
    } bad[] = {{nullptr, "\\Device\\X"}, {"", "\\Device\\X"}, {"Link", nullptr}, {"Link", ""}};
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
    for (const auto &c : cases) {
        std::vector<char> buffer(c.needed);
        EXPECT_EQ(QueryDosDeviceA(c.name, buffer.data(), c.needed), c.needed);
        EXPECT_EQ(QueryDosDeviceA(c.name, buffer.data(), c.needed - 1), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(QueryDosDeviceA(c.name, nullptr, 0), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    }
}

TEST_F(DosDevices, CallsWithoutANodeGivePathNotFound) {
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
    std::vector<int> next(kThreads, kPushes - 1); // most recent first
    for (const std::string &target : targets) {
        const int t = target[9] - '0';
        EXPECT_EQ(target, "\\Device\\T" + std::to_string(t) + "_" + std::to_string(next[t]));
        --next[t];
    }
}

} // namespace
