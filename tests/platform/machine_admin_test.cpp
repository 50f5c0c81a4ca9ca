// Administration of a node: the disk table, the names it defines, overrides,
// program links, concurrent makers of one node, the outcomes of layout
// requests, and the errors of each call.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "disk_access.h"
#include "kit/loop_device.h"
#include "kit/machine_test.h"
#include "tobjplat/win32/dosdev.h"
#include "tobjplat/node/machine.h"

namespace {

using tobjplat::DiskConfig;

// Gives the targets of a DOS name, the current one first, or an empty vector for a name that is
// not defined. QueryDosDeviceA returns 0 when it fails, so n is tested before the buffer, which
// then holds nothing that may be read.
std::vector<std::string> Targets(const char *name) {
    char buffer[4096];
    const DWORD n = QueryDosDeviceA(name, buffer, sizeof buffer);
    std::vector<std::string> items;
    // Each target ends in a null and an empty string ends the list. With the targets "A" and "BC",
    // p moves on by 2, then by 3, and stops at the closing null.
    for (const char *p = buffer; n > 0 && *p; p += std::strlen(p) + 1)
        items.emplace_back(p);
    return items;
}

class MachineAdmin : public kit::MachineTest {
protected:
    std::string NewImage(const std::string &name) {
        const std::string path = ImagePath(name);
        kit::Image image(512, 2048);
        image.Standard({{6, 256}, {6, 256}}, 64, 64);
        image.Save(path);
        return path;
    }

    // Keeps the order MachineListDisks gives, so the tests that compare the result also hold the
    // list to ascending numbers. The check is an EXPECT because a fatal assertion cannot stand in
    // a function that returns a value.
    std::vector<int> Numbers() {
        std::vector<DiskConfig> disks;
        EXPECT_EQ(tobjplat::MachineListDisks(&disks), ERROR_SUCCESS);
        std::vector<int> numbers;
        for (const DiskConfig &d : disks)
            numbers.push_back(d.number);
        return numbers;
    }
};

// The first three disks get 0, 1 and 2. Once 1 is removed, d.img fills the gap, e.img asks for 7,
// and f.img gets 3: the choice is the lowest gap, not one past the highest number.
TEST_F(MachineAdmin, DisksTakeTheLowestFreeNumberUnlessOneIsGiven) {
    for (const char *name : {"a.img", "b.img", "c.img"})
        AddDiskFile(NewImage(name));
    ASSERT_EQ(tobjplat::MachineRemoveDisk(1), ERROR_SUCCESS);
    EXPECT_EQ(AddDiskFile(NewImage("d.img")), 1);
    EXPECT_EQ(AddDiskFile(NewImage("e.img"), 512, 7), 7);
    EXPECT_EQ(AddDiskFile(NewImage("f.img")), 3);
    EXPECT_EQ(Numbers(), (std::vector<int>{0, 1, 2, 3, 7}));

    DiskConfig taken;
    taken.number = 7;
    // A file of its own leaves the taken number as the one reason for the refusal.
    taken.path = NewImage("g.img");
    EXPECT_EQ(tobjplat::MachineAddDisk(&taken), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Numbers(), (std::vector<int>{0, 1, 2, 3, 7}));
}

TEST_F(MachineAdmin, DiskTableKeepsTheConfigWithAnAbsolutePath) {
    NewImage("rel.img");
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(root());
    DiskConfig config;
    config.path = "rel.img";
    config.sector_size = 4096;
    config.tracks_per_cylinder = 16;
    config.sectors_per_track = 32;
    // The result is kept and checked after the working directory is restored. A failing ASSERT
    // returns at once and would leave the whole process in the node's folder.
    const DWORD error = tobjplat::MachineAddDisk(&config);
    std::filesystem::current_path(cwd);
    ASSERT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(config.number, 0);
    std::vector<DiskConfig> disks;
    ASSERT_EQ(tobjplat::MachineListDisks(&disks), ERROR_SUCCESS);
    ASSERT_EQ(disks.size(), 1u);
    // The system reports the working directory with its links resolved, so the expected path is
    // canonical even if root() runs through a symlink.
    EXPECT_EQ(disks[0].path, std::filesystem::canonical(root() + "/rel.img").string());
    // MachineAddDisk also fills in the caller's config: the number it chose and the absolute path,
    // the same as in the table.
    EXPECT_EQ(disks[0].path, config.path);
    EXPECT_EQ(disks[0].sector_size, 4096u);
    EXPECT_EQ(disks[0].tracks_per_cylinder, 16u);
    EXPECT_EQ(disks[0].sectors_per_track, 32u);
}

TEST_F(MachineAdmin, BadConfigsAreRefused) {
    const std::string path = NewImage("a.img");
    // Each row breaks one rule. -1 asks for the lowest free number, and -2 lies below it; 256 is a
    // power of two but under 512; 1000 and 768 are in range but no powers of two; 131072 is twice
    // the largest size, 65536; tracks and sectors may not be zero.
    const struct {
        int number;
        uint32_t sector_size, tracks, sectors;
    } bad[] = {{-2, 512, 255, 63},     {0, 256, 255, 63}, {0, 1000, 255, 63}, {0, 768, 255, 63},
               {0, 131072, 255, 63}, {0, 512, 0, 63},   {0, 512, 255, 0}};
    for (const auto &b : bad) {
        DiskConfig config{b.number, path, b.sector_size, b.tracks, b.sectors};
        std::string why;
        EXPECT_EQ(tobjplat::MachineAddDisk(&config, &why), ERROR_INVALID_PARAMETER) << b.sector_size;
        EXPECT_FALSE(why.empty()) << b.sector_size;
    }
    // The upper limit itself is accepted. This is the same file the refused rows named, and it
    // still goes in as the first disk, so those refusals left no entry behind.
    DiskConfig largest{-1, path, 65536, 255, 63};
    EXPECT_EQ(tobjplat::MachineAddDisk(&largest), ERROR_SUCCESS);
    // No sector size: a file's is 512.
    DiskConfig own{-1, NewImage("b.img"), 0, 255, 63};
    ASSERT_EQ(tobjplat::MachineAddDisk(&own), ERROR_SUCCESS);
    EXPECT_EQ(own.sector_size, 512u);
    DiskConfig missing{-1, ImagePath("missing.img")};
    std::string why;
    EXPECT_EQ(tobjplat::MachineAddDisk(&missing, &why), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(why, "no such file: " + ImagePath("missing.img"));
    // Ten adds were tried and two succeeded; the refused ones used up no numbers.
    EXPECT_EQ(Numbers(), (std::vector<int>{0, 1}));
}

TEST_F(MachineAdmin, AddTakesOnlyRegularFilesAndBlockDevices) {
    const std::string image = NewImage("a.img");
    const std::string fifo = ImagePath("fifo");
    // A blocking read-only open of a FIFO waits for a writer, so an add that opened the path that
    // way before looking at its type would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = ImagePath("folder");
    std::filesystem::create_directory(folder);
    const std::string link = ImagePath("link.img");
    std::filesystem::create_symlink(image, link);
    for (const std::string &path : {fifo, folder, std::string("/dev/null")}) {
        DiskConfig config{-1, path};
        EXPECT_EQ(tobjplat::MachineAddDisk(&config), ERROR_NOT_SUPPORTED) << path;
    }
    EXPECT_EQ(Numbers(), std::vector<int>{});
    // The type is judged by the file behind the link, a regular one, while the stored path stays
    // that of the link.
    DiskConfig linked{-1, link};
    ASSERT_EQ(tobjplat::MachineAddDisk(&linked), ERROR_SUCCESS);
    EXPECT_EQ(linked.path, link) << "the path is kept as given, its link not followed";

    // GTEST_SKIP returns from the test, so it comes after the cases that need no privileges; they
    // have run by then.
    if (!kit::CanAttachLoopDevices())
        GTEST_SKIP() << "attaching loop devices needs root and /dev/loop-control: the "
                        "block-device case is left out";
    kit::LoopDevices loops;
    DiskConfig device{-1, loops.Attach(NewImage("device.img")), 0};
    // HasFailure covers everything recorded so far, so a failure noted while attaching, or in a
    // check above, ends the test before the device is added.
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(tobjplat::MachineAddDisk(&device), ERROR_SUCCESS) << "a block device holds a disk";
    EXPECT_EQ(device.sector_size, 512u) << "the device's own";
}

TEST_F(MachineAdmin, AddDefinesAndRemoveUndefinesTheWholeDiskNames) {
    AddDiskFile(NewImage("a.img"));
    AddDiskFile(NewImage("b.img"));
    EXPECT_EQ(Targets("PhysicalDrive1"),
              std::vector<std::string>{"\\Device\\Harddisk1\\Partition0"});
    // Definitions of one name stack up, the newest in front. Disk 1's target, written in other
    // letter case, ends up beneath disk 0's, so the removal has to search the whole stack, ignore
    // case, and take out that one entry. Part names a partition and must survive.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Alias", "\\DEVICE\\harddisk1\\PARTITION0"));
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Alias", "\\Device\\Harddisk0\\Partition0"));
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Part", "\\Device\\Harddisk1\\Partition1"));

    ASSERT_EQ(tobjplat::MachineRemoveDisk(1), ERROR_SUCCESS);
    EXPECT_EQ(Numbers(), std::vector<int>{0});
    EXPECT_EQ(Targets("PhysicalDrive1"), std::vector<std::string>{});
    EXPECT_EQ(Targets("Alias"), std::vector<std::string>{"\\Device\\Harddisk0\\Partition0"});
    EXPECT_EQ(Targets("Part"), std::vector<std::string>{"\\Device\\Harddisk1\\Partition1"})
        << "only whole-disk mappings go with the disk";
    EXPECT_EQ(Targets("PhysicalDrive0"),
              std::vector<std::string>{"\\Device\\Harddisk0\\Partition0"});
    EXPECT_EQ(plat_test::OpenDisk(1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(MachineAdmin, RemovedDiskTakesItsOverridesAlong) {
    const std::string path = NewImage("a.img");
    AddDiskFile(path);
    // Entry 4 is the first slot after the four of the MBR, here the first logical drive. The same
    // file then returns under the same number 0, so an override left behind would show as 12
    // instead of the natural 1.
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(0, 4, 12), ERROR_SUCCESS);
    ASSERT_EQ(tobjplat::MachineRemoveDisk(0), ERROR_SUCCESS);
    ASSERT_EQ(AddDiskFile(path), 0);
    const HANDLE h = plat_test::OpenDisk(0);
    plat_test::DriveLayout layout;
    DWORD error = 0;
    ASSERT_TRUE(plat_test::GetLayout(h, &layout, &error));
    EXPECT_EQ(layout.entries[4].PartitionNumber, 1u);
    CloseHandle(h);
}

TEST_F(MachineAdmin, CallsOnAMissingDiskAreNotFound) {
    EXPECT_EQ(tobjplat::MachineRemoveDisk(0), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(tobjplat::MachineSetPartitionNumber(3, 4, 1), ERROR_FILE_NOT_FOUND);
}

TEST_F(MachineAdmin, CallsWithoutANodeGivePathNotFound) {
    const std::string path = NewImage("a.img");
    // The running test binary surely exists, so MachineLinkProgram cannot fail for want of the
    // program.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::filesystem::remove(root() + "/machine.db");
    // The first pass has a root whose database is gone. It ends by unsetting TOBJ_MACHINE, so the
    // second pass has no root at all; both states must give the same error.
    for (int pass = 0; pass < 2; ++pass) {
        DiskConfig config{-1, path};
        std::vector<DiskConfig> disks;
        EXPECT_EQ(tobjplat::MachineAddDisk(&config), ERROR_PATH_NOT_FOUND);
        EXPECT_EQ(tobjplat::MachineRemoveDisk(0), ERROR_PATH_NOT_FOUND);
        EXPECT_EQ(tobjplat::MachineListDisks(&disks), ERROR_PATH_NOT_FOUND);
        EXPECT_EQ(tobjplat::MachineSetPartitionNumber(0, 4, 1), ERROR_PATH_NOT_FOUND);
        EXPECT_EQ(tobjplat::MachineLinkProgram("prog", exe), ERROR_PATH_NOT_FOUND);
        unsetenv("TOBJ_MACHINE");
    }
    EXPECT_EQ(tobjplat::MachineRoot(), "");
    EXPECT_EQ(tobjplat::MachineInit(), ERROR_PATH_NOT_FOUND);
}

TEST_F(MachineAdmin, InitMakesANodeAndKeepsAnExistingOne) {
    AddDiskFile(NewImage("a.img"));
    // A repeated init on a node in use has to succeed and leave its disk table as it was.
    ASSERT_EQ(tobjplat::MachineInit(), ERROR_SUCCESS);
    EXPECT_EQ(Numbers(), std::vector<int>{0});

    // Neither folder of this path exists yet, so MachineInit must make the parent as well.
    const std::string fresh = root() + "/nested/node";
    ASSERT_EQ(setenv("TOBJ_MACHINE", fresh.c_str(), 1), 0);
    ASSERT_EQ(tobjplat::MachineInit(), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_directory(fresh + "/bin"));
    EXPECT_EQ(Numbers(), std::vector<int>{});

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((fresh + "/machine.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The text belongs to the statement and must be compared before sqlite3_finalize. The
    // statement in turn goes before the connection, since sqlite3_close refuses while one is still
    // open.
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// A thread keeps its database connection between calls; that must never show
// an older node, whether the root changes or the node is made anew in place.
TEST_F(MachineAdmin, CallsAlwaysSeeTheNodeAtTheRootOfTheMoment) {
    AddDiskFile(NewImage("a.img"));
    const std::string first = root();
    const std::string second = root() + "/second";
    ASSERT_EQ(setenv("TOBJ_MACHINE", second.c_str(), 1), 0);
    ASSERT_EQ(tobjplat::MachineInit(), ERROR_SUCCESS);
    EXPECT_EQ(Numbers(), std::vector<int>{});
    // Back at the first root, disk 0 must show again: a connection kept from the second node would
    // list nothing.
    ASSERT_EQ(setenv("TOBJ_MACHINE", first.c_str(), 1), 0);
    EXPECT_EQ(Numbers(), std::vector<int>{0});

    // Deleted files live on for a connection that has them open, so a call that reused it would
    // still list disk 0. The log and shared-memory files belong to the old content and go with it;
    // remove returns false, without throwing, if one is absent.
    for (const char *file : {"/machine.db", "/machine.db-wal", "/machine.db-shm"})
        std::filesystem::remove(first + file);
    ASSERT_EQ(tobjplat::MachineInit(), ERROR_SUCCESS);
    EXPECT_EQ(Numbers(), std::vector<int>{});
    EXPECT_EQ(Targets("PhysicalDrive0"), std::vector<std::string>{});
}

// The names in <root>/bin.
std::vector<std::string> BinNames(const std::string &root) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(root + "/bin"))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no set order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(MachineAdmin, ProgramLinkIsMadeAndReplaced) {
    // The folder may hold names already, so the test expects these plus tool.exe rather than
    // tool.exe alone.
    const std::vector<std::string> before = BinNames(root());
    const std::string link = root() + "/bin/tool.exe";
    ASSERT_EQ(tobjplat::MachineLinkProgram("tool", "/bin/true"), ERROR_SUCCESS);
    // The link stores the resolved program path: where /bin is itself a link to /usr/bin, it
    // points below /usr/bin.
    EXPECT_EQ(std::filesystem::read_symlink(link), std::filesystem::canonical("/bin/true"));
    ASSERT_EQ(tobjplat::MachineLinkProgram("tool", "/bin/false"), ERROR_SUCCESS);
    EXPECT_EQ(std::filesystem::read_symlink(link), std::filesystem::canonical("/bin/false"));
    std::vector<std::string> expected = before;
    expected.push_back("tool.exe");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(BinNames(root()), expected) << "no name of the making is left behind";

    // The name becomes a single file name in bin, so an empty one, one with a slash and the two
    // directory names are refused.
    for (const char *bad : {"", "a/b", ".", ".."})
        EXPECT_EQ(tobjplat::MachineLinkProgram(bad, "/bin/true"), ERROR_INVALID_PARAMETER) << bad;
    EXPECT_EQ(tobjplat::MachineLinkProgram("ghost", root() + "/no-such-program"),
              ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(root() + "/bin/ghost.exe"));
}

// Threads of one process share its id: their fresh link names must still differ.
TEST_F(MachineAdmin, ProgramLinksMadeByManyThreadsAtOnceAllSucceed) {
    const std::vector<std::string> before = BinNames(root());
    constexpr int kThreads = 16;
    constexpr int kLinksEach = 10;
    // The 16 threads replace one link 160 times in all, switching between two targets. They share
    // this counter, so it is atomic.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&failures] {
            for (int i = 0; i < kLinksEach; ++i)
                if (tobjplat::MachineLinkProgram("tool", i % 2 ? "/bin/true" : "/bin/false") !=
                    ERROR_SUCCESS)
                    ++failures;
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<std::string> expected = before;
    expected.push_back("tool.exe");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(BinNames(root()), expected);
}

// Processes that make one node at once meet in the switch to WAL and in the
// schema's transaction; every one of them must succeed.
TEST_F(MachineAdmin, InitOfOneNewRootByManyProcessesAtOnceAllSucceed) {
    const std::string fresh = root() + "/together";
    // Set before the forks, so that each child inherits the root.
    ASSERT_EQ(setenv("TOBJ_MACHINE", fresh.c_str(), 1), 0);
    constexpr int kProcesses = 100;
    // A child that hangs is ended by its alarm, so every wait below ends.
    constexpr unsigned kChildSeconds = 60;
    // The children start together: each waits until the parent closes the pipe.
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(kChildSeconds);
            // The read below returns 0 once no process holds a write end. A child that kept its
            // inherited copy would wait for itself, and an early child also waits until later ones
            // have closed theirs.
            close(start[1]);
            char byte;
            while (read(start[0], &byte, 1) < 0 && errno == EINTR) {
            }
            // _exit skips the exit handlers and the flush of stdio buffers copied from the parent.
            // The exit code carries the result back.
            _exit(tobjplat::MachineInit() == ERROR_SUCCESS ? 0 : 1);
        }
        // A failed fork gives -1, which must not be stored: waitpid would take it to mean any
        // child. The count check after the loop shows the shortfall.
        if (pid > 0)
            children.push_back(pid);
    }
    close(start[0]);
    // This is the start signal. It has to come after the last fork and before the waits, or the
    // children would sit until their alarms.
    close(start[1]);
    // Not an ASSERT, which would return and leave the children that did start unwaited for.
    EXPECT_EQ(children.size(), size_t{kProcesses});
    int failed = 0;
    for (const pid_t pid : children) {
        int status = 0;
        // A child ended by its alarm has not exited normally, so WIFEXITED is false and it counts
        // as failed.
        const bool ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                        WEXITSTATUS(status) == 0;
        failed += ok ? 0 : 1;
    }
    EXPECT_EQ(failed, 0) << "of " << kProcesses << " processes";
    EXPECT_EQ(Numbers(), std::vector<int>{});
}

// Layout requests through the Win32 calls, each followed by the outcome the
// platform keeps for it.
class LayoutOutcomes : public MachineAdmin {
protected:
    static tobjplat::LayoutOutcome Read(int disk) {
        return tobjplat::LastLayoutOutcome(disk, tobjplat::LayoutRequest::Read);
    }
    static tobjplat::LayoutOutcome Rewrite(int disk) {
        return tobjplat::LastLayoutOutcome(disk, tobjplat::LayoutRequest::Rewrite);
    }
    static void Expect(const tobjplat::LayoutOutcome &o, bool made, DWORD error,
                       const std::string &why) {
        EXPECT_EQ(o.made, made);
        EXPECT_EQ(o.error, error);
        EXPECT_EQ(o.why, why);
    }
};

TEST_F(LayoutOutcomes, SayWhyEachDisksLastReadOrRewriteWasRefused) {
    kit::Image loop(512, 0);
    const auto placed = loop.Standard({{}, {}});
    // A link's start is counted from the start of the extended partition, so start 0 leads from
    // the second EBR back to the first.
    loop.SetEntry(placed[1].ebr, 1, kit::TableEntry{0, 0x05, 0, 4096});
    const int looping = AddDisk(loop, "loop.img");
    kit::Image plain(512, 0);
    plain.Standard({{}, {}});
    const int refused = AddDisk(plain, "plain.img");
    // Adding a disk makes no layout request, so there is no outcome yet.
    Expect(Read(looping), false, ERROR_SUCCESS, "");

    plat_test::DriveLayout layout;
    DWORD error = 0;
    const HANDLE h0 = plat_test::OpenDisk(looping);
    EXPECT_FALSE(plat_test::GetLayout(h0, &layout, &error));
    EXPECT_EQ(error, ERROR_DISK_CORRUPT);
    Expect(Read(looping), true, ERROR_DISK_CORRUPT, "an EBR is met twice: the chain loops");
    // Reads and rewrites are kept apart: the failed read leaves no rewrite outcome.
    Expect(Rewrite(looping), false, ERROR_SUCCESS, "");
    CloseHandle(h0);

    const HANDLE h1 = plat_test::OpenDisk(refused);
    ASSERT_TRUE(plat_test::GetLayout(h1, &layout, &error)) << error;
    Expect(Read(refused), true, ERROR_SUCCESS, "");
    for (PARTITION_INFORMATION &e : layout.entries)
        e.RewritePartition = TRUE;
    // Without the first EBR's link the second table has nowhere to go.
    layout.entries[5] = PARTITION_INFORMATION{};
    // The assignment above cleared the flag too, so it is set again. Entry 5 is slot 1 of the
    // first EBR, after the four MBR entries and slot 0.
    layout.entries[5].RewritePartition = TRUE;
    EXPECT_FALSE(plat_test::SetLayout(h1, layout.signature, layout.entries, &error));
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    Expect(Rewrite(refused), true, ERROR_INVALID_PARAMETER,
           "a table is placed by no extended entry");
    // The other disk's outcome is untouched by these requests and outlives the handle it was made
    // through.
    Expect(Read(looping), true, ERROR_DISK_CORRUPT, "an EBR is met twice: the chain loops");
    CloseHandle(h1);

    // Refused before the tables are touched: the outcome before it stands.
    const HANDLE reader = plat_test::OpenDisk(refused, GENERIC_READ);
    EXPECT_FALSE(plat_test::SetLayout(reader, layout.signature, layout.entries, &error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    Expect(Rewrite(refused), true, ERROR_INVALID_PARAMETER,
           "a table is placed by no extended entry");
    CloseHandle(reader);

    tobjplat::LayoutOutcome elsewhere;
    // Outcomes belong to the thread that made the request, so a new thread finds none for this
    // disk. The join comes before elsewhere is read.
    std::thread([&elsewhere, looping] { elsewhere = Read(looping); }).join();
    Expect(elsewhere, false, ERROR_SUCCESS, "");
}

TEST_F(LayoutOutcomes, ASuccessClearsTheReason) {
    kit::Image image(512, 0);
    const auto placed = image.Standard({{}, {}});
    const std::string path = ImagePath("disk.img");
    const int disk = AddDisk(image, "disk.img");
    // A copy is broken, so the good tables remain in image for the second save.
    kit::Image broken = image;
    broken.SetEntry(placed[1].ebr, 1, kit::TableEntry{0, 0x05, 0, 4096});
    broken.Save(path);
    plat_test::DriveLayout layout;
    DWORD error = 0;
    const HANDLE h = plat_test::OpenDisk(disk);
    EXPECT_FALSE(plat_test::GetLayout(h, &layout, &error));
    Expect(Read(disk), true, ERROR_DISK_CORRUPT, "an EBR is met twice: the chain loops");
    image.Save(path);
    // The same handle now succeeds, so the tables are read from the disk again and the earlier
    // failure is not remembered.
    ASSERT_TRUE(plat_test::GetLayout(h, &layout, &error)) << error;
    Expect(Read(disk), true, ERROR_SUCCESS, "");
    CloseHandle(h);
}

} // namespace
