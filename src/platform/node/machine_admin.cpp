// Administration of a node: its root, its disks, its program links.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "disk/disk_handle.h"
#include "disk/disk_names.h"
#include "base/errors.h"
#include "base/limits.h"
#include "node/machine_db.h"
#include "tobjplat/node/machine.h"

namespace tobjplat {
namespace {

// What is wrong with the settings of a disk to add, or "". A sector size of 0
// stands for the backing's own.
std::string ConfigProblem(const DiskConfig &config) {
    const uint32_t size = config.sector_size;
    const bool power_of_two = (size & (size - 1)) == 0;
    if (size != 0 &&
        (!power_of_two || size < limits::kMinSectorSize || size > limits::kMaxSectorSize))
        return "bad sector size " + std::to_string(size) + " (a power of two from " +
               std::to_string(limits::kMinSectorSize) + " to " +
               std::to_string(limits::kMaxSectorSize) + ")";
    if (config.number < -1)
        return "bad disk number " + std::to_string(config.number);
    if (config.tracks_per_cylinder == 0 || config.sectors_per_track == 0)
        return "bad geometry: no field of it may be 0";
    return "";
}

// The lowest disk number not in the (number-ordered) table.
int LowestFreeNumber(const std::vector<DiskConfig> &disks) {
    int number = 0;
    for (const DiskConfig &disk : disks) {
        if (disk.number != number)
            break;
        ++number;
    }
    return number;
}

DWORD ErrorOf(const std::error_code &ec) { return Win32ErrorFromErrno(ec.value()); }

// Looks at `path` as every open of the disk will: a regular file, or a block
// device that takes unbuffered I/O; fills in the sector size when it is 0 and
// checks it otherwise. Anything else (a folder, a FIFO that would block its
// reader, a character device) is refused.
DWORD ProbeDiskPath(const std::string &path, uint32_t *sector_size, BackingFacts *facts,
                    std::string *why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        const int err = errno;
        *why = err == ENOENT ? "no such file: " + path
                             : "cannot use " + path + ": " + std::strerror(err);
        return Win32ErrorFromErrno(err);
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        *why = "not a regular file or block device: " + path;
        return ERROR_NOT_SUPPORTED;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        *why = "cannot open " + path + ": " + std::strerror(err);
        return Win32ErrorFromErrno(err);
    }
    DWORD error = ProbeBacking(fd, path, facts, why);
    close(fd);
    if (error == ERROR_ACCESS_DENIED)
        error = ERROR_NOT_SUPPORTED; // it changed kind since the stat
    if (error != ERROR_SUCCESS)
        return error;
    if (*sector_size == 0)
        *sector_size = facts->block ? facts->sector_size : kDefaultSectorSize;
    return CheckBacking(*facts, *sector_size, path, why);
}

// Whether `facts` are of the same device or file as the disk at `path`. A
// path that is gone matches nothing.
bool SameBacking(const BackingFacts &facts, const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (facts.block)
        return S_ISBLK(st.st_mode) && st.st_rdev == facts.device;
    return S_ISREG(st.st_mode) && st.st_dev == facts.device && st.st_ino == facts.inode;
}

// A fresh name beside `link` for the link to be renamed over it: unique to this
// process (its id) and to this call within it (a counter), so that processes and
// threads linking the same program at once never share one.
std::filesystem::path FreshLinkName(const std::filesystem::path &link) {
    static std::atomic<unsigned> counter{0};
    return link.parent_path() / ("." + link.filename().string() + "." + std::to_string(getpid()) +
                                 "." + std::to_string(counter++));
}

// Tries for a fresh name are bounded: a name is taken only by a link that a
// process of the same id left behind when it died.
constexpr int kLinkNameTries = 16;

// Applies `change` to disk `number` of the node in one transaction;
// ERROR_FILE_NOT_FOUND when there is no such disk.
template <typename Change> DWORD ChangeDisk(int number, Change change) {
    return db::ChangeNode([&](db::Connection &c) {
        DiskConfig disk;
        if (const DWORD error = db::FindDisk(c, number, &disk); error != ERROR_SUCCESS)
            return error;
        return change(c);
    });
}

// MachineAddDisk with its reason always at hand.
DWORD AddDisk(DiskConfig *config, std::string *why) {
    if (std::string problem = ConfigProblem(*config); !problem.empty()) {
        *why = std::move(problem);
        return ERROR_INVALID_PARAMETER;
    }
    DiskConfig disk = *config;
    std::error_code ec;
    // Absolute, but as given: /dev/disk/by-id/... names the same disk at the
    // next boot, where the /dev/sdX it leads to today may name another.
    disk.path = std::filesystem::absolute(disk.path, ec).string();
    if (ec) {
        *why = "cannot use " + config->path + ": " + ec.message();
        return ErrorOf(ec);
    }
    BackingFacts facts;
    if (const DWORD error = ProbeDiskPath(disk.path, &disk.sector_size, &facts, why);
        error != ERROR_SUCCESS)
        return error;
    const DWORD result = db::ChangeNode([&disk, &facts, why](db::Connection &c) -> DWORD {
        std::vector<DiskConfig> disks;
        if (const DWORD error = db::ListDisks(c, &disks); error != ERROR_SUCCESS)
            return error;
        for (const DiskConfig &other : disks)
            if (SameBacking(facts, other.path)) {
                *why = disk.path + " is already " + PhysicalDriveName(other.number) +
                       " of this node (" + other.path + ")";
                return ERROR_ALREADY_EXISTS;
            }
        if (disk.number == -1) {
            disk.number = LowestFreeNumber(disks);
        } else {
            for (const DiskConfig &other : disks)
                if (other.number == disk.number) {
                    *why = "disk number " + std::to_string(disk.number) + " is taken";
                    return ERROR_ALREADY_EXISTS;
                }
        }
        if (const DWORD error = db::InsertDisk(c, disk); error != ERROR_SUCCESS)
            return error;
        return db::PushTarget(c, PhysicalDriveName(disk.number), WholeDiskTarget(disk.number));
    });
    if (result != ERROR_SUCCESS)
        return result;
    *config = disk;
    return ERROR_SUCCESS;
}

} // namespace

std::string MachineRoot() {
    const char *root = std::getenv("TOBJ_MACHINE");
    return root ? std::string(root) : std::string();
}

DWORD MachineInit() {
    const std::string root = MachineRoot();
    if (root.empty())
        return ERROR_PATH_NOT_FOUND;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(root) / "bin", ec);
    if (ec)
        return ErrorOf(ec);
    db::Connection c;
    return c.Create(root);
}

DWORD MachineAddDisk(DiskConfig *config, std::string *why) {
    std::string reason;
    const DWORD result = AddDisk(config, &reason);
    if (result != ERROR_SUCCESS && why != nullptr)
        *why = reason;
    return result;
}

DWORD MachineRemoveDisk(int number) {
    return ChangeDisk(number, [number](db::Connection &c) -> DWORD {
        for (const DWORD error : {db::DeleteDisk(c, number), db::DropOverrides(c, number),
                                  db::RemoveMappingsTo(c, WholeDiskTarget(number))})
            if (error != ERROR_SUCCESS)
                return error;
        return ERROR_SUCCESS;
    });
}

DWORD MachineListDisks(std::vector<DiskConfig> *disks) {
    db::Connection c;
    if (const DWORD error = db::OpenNode(&c); error != ERROR_SUCCESS)
        return error;
    return db::ListDisks(c, disks);
}

DWORD MachineSetPartitionNumber(int number, uint32_t entry, uint32_t partition_number) {
    return ChangeDisk(number, [=](db::Connection &c) {
        return db::SetOverride(c, number, entry, partition_number);
    });
}

DWORD MachineLinkProgram(const std::string &program, const std::string &executable) {
    if (program.empty() || program.find('/') != std::string::npos || program == "." ||
        program == "..")
        return ERROR_INVALID_PARAMETER;
    db::Connection c;
    if (const DWORD error = db::OpenNode(&c); error != ERROR_SUCCESS)
        return error;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(executable, ec);
    if (ec)
        return ErrorOf(ec);
    const std::filesystem::path bin = std::filesystem::path(c.root()) / "bin";
    const std::filesystem::path link = bin / (program + ".exe");
    std::filesystem::create_directories(bin, ec);
    if (ec)
        return ErrorOf(ec);
    // Made beside its final name and renamed over it, so that a program that
    // asks for its path meanwhile finds either the old link or the new one.
    for (int tries = 0; tries < kLinkNameTries; ++tries) {
        const std::filesystem::path fresh = FreshLinkName(link);
        std::filesystem::create_symlink(target, fresh, ec);
        if (ec == std::errc::file_exists)
            continue;
        if (ec)
            return ErrorOf(ec);
        std::filesystem::rename(fresh, link, ec);
        if (!ec)
            return ERROR_SUCCESS;
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        return ErrorOf(ec);
    }
    return ERROR_ALREADY_EXISTS;
}

} // namespace tobjplat
