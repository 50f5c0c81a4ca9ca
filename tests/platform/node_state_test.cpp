// What a process keeps of its node between calls (its connection, prepared
// statements, the snapshot of the DOS device table and the node's change
// count) never shows it anything but the node as it is: after another
// connection changed the schema, across roots, after another process changed
// the node, and after a process died in the middle of a change or right after
// one.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/image.h"
#include "kit/dos_table.h"
#include "kit/machine_test.h"
#include "tobjplat/win32/dosdev.h"
#include "tobjplat/node/machine.h"
#include "tobjplat/win32/registry.h"

namespace {

constexpr DWORD kRawPush = DDD_RAW_TARGET_PATH;
constexpr DWORD kRawRemoveExact =
    DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE;
// A child that hangs is ended by its alarm, so every wait below ends.
constexpr unsigned kChildSeconds = 30;

using Names = std::vector<std::string>;

std::vector<int> DiskNumbers() {
    std::vector<tobjplat::DiskConfig> disks;
    EXPECT_EQ(tobjplat::MachineListDisks(&disks), ERROR_SUCCESS);
    std::vector<int> numbers;
    for (const auto &d : disks)
        numbers.push_back(d.number);
    return numbers;
}

// Runs `work` in a child process and waits for it; true when it exited 0.
template <typename Work> bool InChild(Work work) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(kChildSeconds);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Runs one SQL text on the node's database through a connection of its own.
void ExecOwn(const std::string &root, const char *sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((root + "/machine.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

class NodeState : public kit::MachineTest {};

TEST_F(NodeState, KeptStatementsServeAfterAnotherConnectionChangedTheSchema) {
    AddDisk(kit::Image(512, 64), "a.img");
    EXPECT_EQ(DiskNumbers(), std::vector<int>{0});
    ASSERT_TRUE(DefineDosDeviceA(kRawPush, "Before", "\\Device\\Harddisk0\\Partition1"));
    EXPECT_EQ(kit::DosQuery("Before"), Names{"\\Device\\Harddisk0\\Partition1"});

    ExecOwn(root(), "CREATE TABLE later (x INTEGER); ALTER TABLE disks ADD COLUMN note TEXT;"
                    "CREATE INDEX dos_targets_by_target ON dos_targets(target);");
    // The same statements again, and a change through them.
    EXPECT_EQ(DiskNumbers(), std::vector<int>{0});
    EXPECT_EQ(kit::DosQuery("Before"), Names{"\\Device\\Harddisk0\\Partition1"});
    ASSERT_TRUE(DefineDosDeviceA(kRawPush, "After", "\\Device\\Harddisk0\\Partition2"));
    EXPECT_EQ(kit::DosQuery(nullptr), (Names{"PhysicalDrive0", "Before", "After"}));
    kit::Image(512, 64).Save(ImagePath("b.img"));
    tobjplat::DiskConfig second;
    second.path = ImagePath("b.img");
    ASSERT_EQ(tobjplat::MachineAddDisk(&second), ERROR_SUCCESS);
    EXPECT_EQ(DiskNumbers(), (std::vector<int>{0, 1}));
}

TEST_F(NodeState, EachRootKeepsItsOwnTableWhenCallsGoBackAndForth) {
    const std::string first = root();
    const std::string second = root() + "/second";
    ASSERT_EQ(setenv("TOBJ_MACHINE", second.c_str(), 1), 0);
    ASSERT_EQ(tobjplat::MachineInit(), ERROR_SUCCESS);
    for (int round = 0; round < 3; ++round) {
        const std::string n = std::to_string(round);
        for (const std::string &at : {first, second}) {
            ASSERT_EQ(setenv("TOBJ_MACHINE", at.c_str(), 1), 0);
            ASSERT_TRUE(DefineDosDeviceA(kRawPush, "X", (at + n).c_str()));
        }
        for (const std::string &at : {first, second}) {
            ASSERT_EQ(setenv("TOBJ_MACHINE", at.c_str(), 1), 0);
            Names want;
            for (int k = round; k >= 0; --k)
                want.push_back(at + std::to_string(k));
            EXPECT_EQ(kit::DosQuery("X"), want) << at << ", round " << round;
            // A mapping of the other root is not there to remove.
            const std::string other = (at == first ? second : first) + n;
            SetLastError(ERROR_SUCCESS);
            EXPECT_FALSE(DefineDosDeviceA(kRawRemoveExact, "X", other.c_str()));
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        }
    }
}

// The parent holds a snapshot of the table; a child's changes are seen by its
// very next call, by queries and by removals alike.
TEST_F(NodeState, AnotherProcessesChangesAreSeenByTheNextCall) {
    ASSERT_TRUE(DefineDosDeviceA(kRawPush, "Old", "\\Device\\Harddisk1\\Partition1"));
    EXPECT_EQ(kit::DosQuery("Old"), Names{"\\Device\\Harddisk1\\Partition1"});
    ASSERT_TRUE(InChild([] {
        return DefineDosDeviceA(kRawRemoveExact, "Old", "\\Device\\Harddisk1\\Partition1") &&
               DefineDosDeviceA(kRawPush, "New", "\\Device\\Harddisk2\\Partition2");
    }));
    EXPECT_EQ(kit::DosQuery(nullptr), Names{"New"});
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DefineDosDeviceA(kRawRemoveExact, "Old", "\\Device\\Harddisk1\\Partition1"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(DefineDosDeviceA(kRawRemoveExact, "new", "\\device\\harddisk2\\partition2"));
    EXPECT_EQ(kit::DosQuery(nullptr), Names{});
    // And the other way round: the child sees the parent's change.
    ASSERT_TRUE(DefineDosDeviceA(kRawPush, "Back", "\\Device\\Harddisk3\\Partition3"));
    EXPECT_TRUE(InChild(
        [] { return kit::DosQuery("Back") == Names{"\\Device\\Harddisk3\\Partition3"}; }));
}

// A changer that died in the middle of a change leaves the count odd; the
// others then ask the database each time, and the next change sets it right.
TEST_F(NodeState, ACountLeftOddByADeadChangerStillGivesTrueAnswers) {
    ASSERT_TRUE(DefineDosDeviceA(kRawPush, "A", "\\Device\\Harddisk0\\Partition1"));
    EXPECT_EQ(kit::DosQuery("A"), Names{"\\Device\\Harddisk0\\Partition1"});
    const std::string count = root() + "/machine.gen";
    uint64_t word = 0;
    {
        std::fstream f(count, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(f.read(reinterpret_cast<char *>(&word), sizeof word));
        word |= 1;
        f.seekp(0);
        ASSERT_TRUE(f.write(reinterpret_cast<const char *>(&word), sizeof word));
    }
    // A change made behind the count's back is seen while it stays odd.
    ExecOwn(root(), "DELETE FROM dos_targets; DELETE FROM dos_names;");
    EXPECT_EQ(kit::DosQuery(nullptr), Names{});
    ExecOwn(root(), "INSERT INTO dos_names (name) VALUES ('B');"
                    "INSERT INTO dos_targets (name_id, target) SELECT id, 'T' FROM dos_names;");
    EXPECT_EQ(kit::DosQuery("B"), Names{"T"});
    ASSERT_TRUE(DefineDosDeviceA(kRawPush, "C", "U"));
    EXPECT_EQ(kit::DosQuery(nullptr), (Names{"B", "C"}));
    std::ifstream f(count, std::ios::binary);
    uint64_t after = 0;
    ASSERT_TRUE(f.read(reinterpret_cast<char *>(&after), sizeof after));
    EXPECT_EQ(after % 2, 0u);
    EXPECT_GT(after, word);
}

// A process killed right after its calls returned keeps every change they
// made: each call commits before it returns, and a process's death loses no
// commit.
TEST_F(NodeState, AProcessKilledRightAfterCommittedChangesKeepsThem) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(kChildSeconds);
        close(ready[0]);
        HKEY key = nullptr;
        const BYTE data[] = {'k', 'e', 'p', 't', 0};
        const bool ok =
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) == ERROR_SUCCESS &&
            RegSetValueExA(key, "Value", 0, REG_SZ, data, sizeof data) == ERROR_SUCCESS &&
            DefineDosDeviceA(kRawPush, "Kept", "\\Device\\Harddisk0\\Partition1");
        const char byte = ok ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        // Killed here, the key still open.
        pause();
        _exit(1);
    }
    ASSERT_GT(pid, 0);
    close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char byte = 0;
    const bool told = poll(&p, 1, kChildSeconds * 1000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(told);
    ASSERT_EQ(byte, 'y');
    EXPECT_TRUE(WIFSIGNALED(status));

    // Read by this process and by a fresh one.
    const auto read_back = [] {
        HKEY key = nullptr;
        char text[16] = {};
        DWORD size = sizeof text;
        DWORD type = 0;
        const bool value = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", 0, KEY_READ,
                                         &key) == ERROR_SUCCESS &&
                           RegQueryValueExA(key, "Value", nullptr, &type,
                                            reinterpret_cast<BYTE *>(text), &size) ==
                               ERROR_SUCCESS &&
                           type == REG_SZ && std::strcmp(text, "kept") == 0;
        if (key != nullptr)
            RegCloseKey(key);
        return value && kit::DosQuery("Kept") == Names{"\\Device\\Harddisk0\\Partition1"};
    };
    EXPECT_TRUE(read_back());
    EXPECT_TRUE(InChild(read_back));
}

// How a node can go away under a process that holds its connection; each
// way is found by the very next call, also by a removal that the thread's
// snapshot of the table would refute, and also right after a burst of calls.
struct Vanishing {
    const char *how;
    void (*act)(const std::string &node); // takes the node at `node` away
};

void UnlinkDatabase(const std::string &node) { std::filesystem::remove(node + "/machine.db"); }

const Vanishing kVanishings[] = {
    {"database unlinked by the calling thread", UnlinkDatabase},
    {"database unlinked by another thread",
     [](const std::string &node) { std::thread(UnlinkDatabase, node).join(); }},
    {"database unlinked by another process",
     [](const std::string &node) {
         ASSERT_TRUE(InChild([&] { return std::filesystem::remove(node + "/machine.db"); }));
     }},
    {"database renamed within the root",
     [](const std::string &node) {
         std::filesystem::rename(node + "/machine.db", node + "/old.db");
     }},
    {"root folder renamed away",
     [](const std::string &node) { std::filesystem::rename(node, node + "-gone"); }},
};

// Calls on the node at `node` as a regeneration makes them, then takes it away
// and makes the next calls at once: each finds the node gone.
void ExpectVanishingFoundAtOnce(const std::string &node, const Vanishing &v) {
    ASSERT_EQ(setenv("TOBJ_MACHINE", node.c_str(), 1), 0);
    ASSERT_EQ(tobjplat::MachineInit(), ERROR_SUCCESS);
    ASSERT_TRUE(DefineDosDeviceA(kRawPush, "Kept", "\\Device\\Harddisk0\\Partition1"));
    for (int k = 0; k < 100; ++k) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(DefineDosDeviceA(kRawRemoveExact, "Q:", "\\Device\\Harddisk0\\Partition1"));
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << v.how;
    }
    v.act(node);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DefineDosDeviceA(kRawRemoveExact, "Q:", "\\Device\\Harddisk0\\Partition1"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << v.how;
    char buffer[256];
    EXPECT_EQ(QueryDosDeviceA("Kept", buffer, sizeof buffer), 0u) << v.how;
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << v.how;
    EXPECT_FALSE(DefineDosDeviceA(kRawPush, "New", "\\Device\\Harddisk0\\Partition2")) << v.how;
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << v.how;
}

TEST_F(NodeState, ANodeTakenAwayIsFoundByTheNextCall) {
    int n = 0;
    for (const Vanishing &v : kVanishings)
        ExpectVanishingFoundAtOnce(root() + "/node" + std::to_string(n++), v);
}

// A thread that blocks every signal gets no word from the kernel; it looks
// each time instead, and finds the node gone just as soon.
TEST_F(NodeState, ANodeTakenAwayIsFoundByTheNextCallOfAThreadThatBlocksSignals) {
    std::thread([&] {
        sigset_t all;
        sigfillset(&all);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &all, nullptr), 0);
        int n = 0;
        for (const Vanishing &v : kVanishings)
            ExpectVanishingFoundAtOnce(root() + "/blocked" + std::to_string(n++), v);
    }).join();
}

// A node made anew at the same root, with the quick look warm, is the one the
// next call sees.
TEST_F(NodeState, ANodeMadeAnewInPlaceIsTheOneTheNextCallSees) {
    ASSERT_TRUE(DefineDosDeviceA(kRawPush, "Old", "\\Device\\Harddisk1\\Partition1"));
    for (int k = 0; k < 100; ++k)
        EXPECT_EQ(kit::DosQuery("Old"), Names{"\\Device\\Harddisk1\\Partition1"});
    std::filesystem::rename(root() + "/machine.db", root() + "/old.db");
    for (const char *file : {"/machine.db-wal", "/machine.db-shm"})
        std::filesystem::remove(root() + file);
    ASSERT_TRUE(InChild([] { return tobjplat::MachineInit() == ERROR_SUCCESS; }));
    EXPECT_EQ(kit::DosQuery(nullptr), Names{});
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DefineDosDeviceA(kRawRemoveExact, "Old", "\\Device\\Harddisk1\\Partition1"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Pushes `count` mappings from a thread of their own: its connection closes
// as the thread ends.
void PushFromAThread(int count) {
    std::thread([count] {
        for (int k = 0; k < count; ++k)
            ASSERT_TRUE(DefineDosDeviceA(kRawPush, ("L" + std::to_string(k)).c_str(),
                                         "\\Device\\Harddisk0\\Partition1"));
    }).join();
}

// Enough pushes for a log of well over a megabyte.
constexpr int kLargeLogPushes = 1000;

uintmax_t LogBytes(const std::string &root) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(root + "/machine.db-wal", ec);
    return ec ? 0 : size;
}

// A connection that closes folds a large log into the database, so that the
// next program need not read it all; with another reader on the node it
// neither waits for it nor loses anything.
TEST_F(NodeState, AConnectionThatClosesFoldsALargeLogUnlessTheNodeIsInUse) {
    PushFromAThread(kLargeLogPushes);
    EXPECT_EQ(LogBytes(root()), 0u);
    EXPECT_EQ(kit::DosQuery(nullptr).size(), static_cast<size_t>(kLargeLogPushes));

    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2((root() + "/machine.db").c_str(), &reader, SQLITE_OPEN_READWRITE,
                              nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM dos_names", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    PushFromAThread(kLargeLogPushes);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3))
        << "the closing connection waited for the reader";
    EXPECT_GT(LogBytes(root()), 1u << 20);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(kit::DosQuery("L999"),
              (Names{"\\Device\\Harddisk0\\Partition1", "\\Device\\Harddisk0\\Partition1"}));
}

} // namespace
