// What the mapping of outside failures to Win32 codes means for a caller: the
// code that the public calls give when the backing file of a disk is missing,
// may not be opened, or takes no more data.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "disk_access.h"
#include "base/errors.h"
#include "kit/machine_test.h"

namespace {

using tobjplat::Win32ErrorFromErrno;
using tobjplat::Win32ErrorFromSqlite;

// Root opens any file whatever its mode bits; without these two capabilities
// in its effective set it is held to them like any user. Restored on leaving.
class WithoutFileOverride {
public:
    WithoutFileOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        ok_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutFileOverride() {
        if (ok_)
            syscall(SYS_capset, &header_, saved_);
    }
    bool ok() const { return ok_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool ok_ = false;
};

class BackingFileErrors : public kit::MachineTest {
protected:
    // A disk of the node backed by <root>/<name>.
    int AddBackedDisk(const std::string &name) {
        std::filesystem::create_directories(
            std::filesystem::path(ImagePath(name)).parent_path());
        return AddDisk(kit::Image(512, 64), name);
    }

    // CreateFileA on disk n: the last error, ERROR_SUCCESS when it opened.
    static DWORD OpenError(int disk, DWORD access) {
        const HANDLE h = plat_test::OpenDisk(disk, access);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        CloseHandle(h);
        return ERROR_SUCCESS;
    }
};

struct BrokenBacking {
    const char *name;
    // Breaks the backing file at `path` (below the root `root`) after the disk was added.
    std::function<void(const std::string &path, const std::string &root)> change;
    DWORD access;
    DWORD error;
};

const BrokenBacking kBroken[] = {
    {"FileRemoved",
     [](const std::string &path, const std::string &) { std::filesystem::remove(path); },
     GENERIC_READ, ERROR_FILE_NOT_FOUND},
    {"FolderOnTheWayIsAFile",
     [](const std::string &, const std::string &root) {
         std::filesystem::remove_all(root + "/sub");
         kit::Image(512, 1).Save(root + "/sub");
     },
     GENERIC_READ, ERROR_PATH_NOT_FOUND},
    {"ReadOnlyFileOpenedForWriting",
     [](const std::string &path, const std::string &) { chmod(path.c_str(), 0444); },
     GENERIC_READ | GENERIC_WRITE, ERROR_ACCESS_DENIED},
    {"FileWithoutAnyPermission",
     [](const std::string &path, const std::string &) { chmod(path.c_str(), 0); }, GENERIC_READ,
     ERROR_ACCESS_DENIED},
    {"FolderInPlaceOfTheFile",
     [](const std::string &path, const std::string &) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
     },
     GENERIC_READ | GENERIC_WRITE, ERROR_ACCESS_DENIED},
};

TEST_F(BackingFileErrors, OpeningABrokenBackingFileGivesTheCodeNtGives) {
    const WithoutFileOverride held_to_mode_bits;
    ASSERT_TRUE(held_to_mode_bits.ok());
    for (const BrokenBacking &b : kBroken) {
        SCOPED_TRACE(b.name);
        const std::string name = std::string("sub/") + b.name + ".img";
        const int disk = AddBackedDisk(name);
        ASSERT_EQ(OpenError(disk, b.access), ERROR_SUCCESS) << "sound before it is broken";
        b.change(ImagePath(name), root());
        EXPECT_EQ(OpenError(disk, b.access), b.error);
        std::filesystem::remove_all(ImagePath("sub"));
    }
}

TEST_F(BackingFileErrors, ReadOnlyFileStillOpensForReading) {
    const int disk = AddBackedDisk("disk.img");
    ASSERT_EQ(chmod(ImagePath("disk.img").c_str(), 0444), 0);
    const WithoutFileOverride held_to_mode_bits;
    ASSERT_TRUE(held_to_mode_bits.ok());
    EXPECT_EQ(OpenError(disk, GENERIC_READ), ERROR_SUCCESS);
    EXPECT_EQ(OpenError(disk, GENERIC_READ | GENERIC_WRITE), ERROR_ACCESS_DENIED);
}

// A write the file cannot take (here beyond the process's file-size limit)
// is ERROR_DISK_FULL, on which a caller can act; a write below it still lands.
TEST_F(BackingFileErrors, WriteTheFileCannotTakeIsDiskFull) {
    constexpr rlim_t kLimit = 1 << 20;
    const int disk = AddDisk(kit::Image(512, 4096), "disk.img"); // 2 MiB
    const HANDLE h = plat_test::OpenDisk(disk);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> sector(512, 0x5A);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limited{kLimit, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    DWORD below = 0;
    DWORD beyond = 0;
    SetFilePointer(h, static_cast<LONG>(kLimit - 512), nullptr, FILE_BEGIN);
    const BOOL below_ok = WriteFile(h, sector.data(), 512, &below, nullptr);
    SetFilePointer(h, static_cast<LONG>(kLimit + 4096), nullptr, FILE_BEGIN);
    const BOOL beyond_ok = WriteFile(h, sector.data(), 512, &beyond, nullptr);
    const DWORD error = GetLastError();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    CloseHandle(h);

    EXPECT_TRUE(below_ok);
    EXPECT_EQ(below, 512u);
    EXPECT_FALSE(beyond_ok);
    EXPECT_EQ(error, ERROR_DISK_FULL);
    EXPECT_EQ(beyond, 0u);
    EXPECT_EQ(kit::ReadSector(ImagePath("disk.img"), 512, (kLimit - 512) / 512), sector);
}

TEST(ErrnoMapping, UnknownErrnoIsAGeneralFailure) {
    EXPECT_EQ(Win32ErrorFromErrno(ECHILD), ERROR_GEN_FAILURE);
    EXPECT_EQ(Win32ErrorFromErrno(-1), ERROR_GEN_FAILURE);
    EXPECT_EQ(Win32ErrorFromErrno(100000), ERROR_GEN_FAILURE);
}

TEST(ErrnoMapping, NoFailingErrnoBecomesSuccess) {
    for (int err = 1; err < 4096; ++err)
        EXPECT_NE(Win32ErrorFromErrno(err), ERROR_SUCCESS) << "errno " << err;
}

TEST(SqliteMapping, ExtendedCodesMapByTheirPrimaryCode) {
    const struct {
        int rc;
        DWORD code;
    } cases[] = {
        {SQLITE_OK, ERROR_SUCCESS},
        {SQLITE_DONE, ERROR_SUCCESS},
        {SQLITE_ROW, ERROR_SUCCESS},
        {SQLITE_BUSY, ERROR_BUSY},
        {SQLITE_BUSY_SNAPSHOT, ERROR_BUSY},
        {SQLITE_CANTOPEN, ERROR_PATH_NOT_FOUND},
        {SQLITE_CANTOPEN_ISDIR, ERROR_PATH_NOT_FOUND},
        {SQLITE_IOERR_READ, ERROR_IO_DEVICE},
        {SQLITE_FULL, ERROR_DISK_FULL},
        {SQLITE_READONLY_DBMOVED, ERROR_ACCESS_DENIED},
        {SQLITE_NOTADB, ERROR_INVALID_DATA},
        {SQLITE_NOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {SQLITE_INTERNAL, ERROR_GEN_FAILURE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Win32ErrorFromSqlite(c.rc), c.code) << "rc " << c.rc;
}

} // namespace
