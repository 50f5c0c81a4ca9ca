/*
 * Looks at a disk path through stat and block ioctls, claims a device for writing, and reports
 * what the kernel was told of its partitions. HeldDevice::Open tries an exclusive open first; only
 * when that fails with EBUSY does it gather the holders from the mount table and sysfs, and then
 * it refuses or, with force, opens without the claim. The two reporting functions work on a
 * finished KernelTelling and change nothing.
 */
#include "tobj/disks/block_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "tobj/tobj.h"

namespace tobj {
namespace {

struct KernelNode {
    std::string name; // "loop0", "loop0p5"
    std::string dev;  // "7:0"
};

// The entries of a sysfs folder, "." and ".." left out.
std::vector<std::string> FolderEntries(const std::string &path) {
    std::vector<std::string> names;
    DIR *folder = opendir(path.c_str());
    // A folder that cannot be opened counts as empty, so the caller sees no holders rather than an
    // error.
    if (folder == nullptr)
        return names;
    while (const dirent *entry = readdir(folder))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(folder);
    return names;
}

// What holds the disk `device` or one of its partitions, one phrase each: the
// mount table of this process by major:minor, and the devices stacked on them
// (device mapper, md) from sysfs. Empty when neither names anything.
std::vector<std::string> HoldersOf(dev_t device) {
    tobjplat::KernelDisk disk;
    if (tobjplat::ReadKernelPartitions(device, &disk) != ERROR_SUCCESS)
        return {};
    // The whole disk and its partitions are looked up alike, since a mount or a stacked device may
    // sit on either.
    std::vector<KernelNode> nodes = {{disk.name, disk.dev}};
    for (const tobjplat::KernelPartition &p : disk.partitions)
        nodes.push_back({p.name, p.dev});
    std::vector<std::string> found;
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        // mount id, parent id, major:minor, root, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        if (!(fields >> id >> parent >> dev >> root >> point))
            continue;
        // Matched by number, not by name; a device mounted at two points gives two phrases.
        for (const KernelNode &n : nodes)
            if (n.dev == dev)
                found.push_back(n.name + " is mounted at " + point);
    }
    for (const KernelNode &n : nodes)
        for (const std::string &holder : FolderEntries("/sys/dev/block/" + n.dev + "/holders"))
            found.push_back(n.name + " is held by " + holder);
    return found;
}

std::string Joined(const std::vector<std::string> &phrases) {
    std::string text;
    for (const std::string &p : phrases)
        text += (text.empty() ? "" : ", ") + p;
    return text;
}

} // namespace

std::string ReadDeviceFacts(const std::string &path, DeviceFacts *facts) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "cannot use " + path + ": " + std::strerror(errno);
    // For anything but a block device the size comes from stat, device is 0, and sector_size and
    // read_only stay as the caller set them.
    facts->block = S_ISBLK(st.st_mode);
    facts->bytes = static_cast<uint64_t>(st.st_size);
    facts->device = facts->block ? st.st_rdev : 0;
    if (!facts->block)
        return "";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    int sector = 0;
    int read_only = 0;
    const bool read = ioctl(fd, BLKGETSIZE64, &facts->bytes) == 0 &&
                      ioctl(fd, BLKSSZGET, &sector) == 0 && ioctl(fd, BLKROGET, &read_only) == 0;
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(fd);
    if (!read)
        return "cannot read the size of " + path + ": " + std::strerror(error);
    facts->sector_size = static_cast<uint32_t>(sector);
    facts->read_only = read_only != 0;
    return "";
}

HeldDevice::~HeldDevice() {
    if (fd_ >= 0)
        close(fd_);
}

bool HeldDevice::Open(const std::string &path, bool force, std::string *why) {
    path_ = path;
    // On a Linux block device O_EXCL without O_CREAT asks for an exclusive claim, refused with
    // EBUSY while a mount or another exclusive opener has it.
    fd_ = open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
    if (fd_ >= 0) {
        // The kernel opens a read-only device for writing all the same; its
        // writes would fail one by one.
        int read_only = 0;
        if (ioctl(fd_, BLKROGET, &read_only) == 0 && read_only != 0) {
            *why = "cannot open " + path + " for writing: the device is read-only";
            // fd_ stays set after this refusal; the destructor closes it.
            return false;
        }
        return true;
    }
    if (errno != EBUSY) {
        *why = "cannot open " + path + " for writing: " + std::strerror(errno);
        return false;
    }
    // Mounts and stacked devices claim the device exclusively too: name them
    // where this process can see them.
    struct stat st {};
    const std::vector<std::string> holders =
        stat(path.c_str(), &st) == 0 ? HoldersOf(st.st_rdev) : std::vector<std::string>{};
    // The holders may be out of this process's sight, for example in another mount namespace, so
    // an empty list still needs a phrase.
    const std::string held = holders.empty() ? "held exclusively by another process" : Joined(holders);
    if (!force) {
        *why = path + " is in use (" + held + "); give --force to go on all the same";
        return false;
    }
    // Without O_EXCL the open can succeed beside the other holder, but this object then has no
    // exclusive claim.
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        *why = "cannot open " + path + " for writing: " + std::strerror(errno);
        return false;
    }
    Complain("going on with " + path + " in use (" + held + "), as --force asks");
    return true;
}

void ReportKernelTelling(const std::string &path, const tobjplat::KernelTelling &told) {
    if (!told.block)
        return;
    // A non-empty why_not is the mark of failure; KernelJson derives "told" from the same field.
    if (!told.why_not.empty()) {
        Complain("the kernel could not be told the partitions of " + path + " as laid out now: " +
                 told.why_not + " (its view of them is stale; partx -u " + path +
                 " tells it once they are free)");
        return;
    }
    std::string names;
    // A start of 2048 units is shown as byte 1048576.
    for (const tobjplat::KernelPartition &p : told.now.partitions)
        names += (names.empty() ? "" : ", ") + p.name + " (at byte " +
                 std::to_string(p.start * 512) + ")"; // the kernel counts 512-byte units
    std::printf("the kernel was told the partitions of %s: %s\n", path.c_str(),
                names.empty() ? "none" : names.c_str());
}

Json KernelJson(const tobjplat::KernelTelling &told) {
    // Null keeps "there was no kernel to tell" apart from "told": false, which comes with a
    // reason.
    if (!told.block)
        return nullptr;
    Json names = Json::array();
    for (const tobjplat::KernelPartition &p : told.now.partitions)
        names.push_back(p.name);
    return Json{{"told", told.why_not.empty()}, {"partitions", names}, {"why_not", told.why_not}};
}

} // namespace tobj
