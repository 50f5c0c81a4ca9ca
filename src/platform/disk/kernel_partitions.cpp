// The kernel's partitions of a block device: read from sysfs, planned from a
// drive layout as Linux's MBR reader would number them, and told with BLKPG.
#include "tobjplat/node/kernel_partitions.h"

#include <dirent.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "disk/disk_handle.h"
#include "base/errors.h"
#include "disk/kernel_partitions.h"
#include "disk/layout_outcomes.h"

namespace tobjplat {
namespace {

// Sysfs counts starts and sizes in 512-byte units; BLKPG takes bytes.
constexpr uint64_t kUnit = 512;
// The kernel's DISK_MAX_PARTS: partition numbers run from 1 to 255.
constexpr uint32_t kMaxKernelPartitions = 256;
// Linux's MBR reader gives up after this many EBRs in a row without a data entry.
constexpr uint32_t kMaxEbrsWithoutData = 100;
// The reasons named in one line; the rest are counted.
constexpr size_t kReasonsNamed = 3;

bool IsExtended(const PARTITION_INFORMATION &e) {
    return e.PartitionType == PARTITION_EXTENDED || e.PartitionType == PARTITION_XINT13_EXTENDED;
}

// In use: neither empty nor of zero length, as the kernel counts entries.
bool InUse(const PARTITION_INFORMATION &e) {
    return e.PartitionType != PARTITION_ENTRY_UNUSED && e.PartitionLength.QuadPart > 0;
}

uint64_t Units(LONGLONG bytes) { return bytes > 0 ? static_cast<uint64_t>(bytes) / kUnit : 0; }

// One line of a small sysfs file, without its newline; false when it can't be read.
bool ReadLine(const std::string &path, std::string *line) {
    std::ifstream in(path);
    return static_cast<bool>(std::getline(in, *line));
}

bool ReadNumber(const std::string &path, uint64_t *value) {
    std::string line;
    if (!ReadLine(path, &line) || line.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    *value = std::strtoull(line.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

int Blkpg(int fd, int op, const KernelPartition &p) {
    blkpg_partition part{};
    part.start = static_cast<long long>(p.start * kUnit);
    part.length = static_cast<long long>(p.size * kUnit);
    part.pno = static_cast<int>(p.number);
    blkpg_ioctl_arg arg{};
    arg.op = op;
    arg.datalen = sizeof part;
    arg.data = &part;
    return ioctl(fd, BLKPG, &arg);
}

// The first few reasons in one line, and how many more there were.
class Reasons {
public:
    void Add(const std::string &reason) {
        if (list_.size() < kReasonsNamed)
            list_.push_back(reason);
        ++count_;
    }
    std::string Text() const {
        std::string text;
        for (const std::string &r : list_)
            text += (text.empty() ? "" : "; ") + r;
        if (count_ > list_.size())
            text += "; and " + std::to_string(count_ - list_.size()) + " more";
        return text;
    }

private:
    std::vector<std::string> list_;
    size_t count_ = 0;
};

std::string NameOf(const KernelPartition &p) {
    return p.name.empty() ? "partition " + std::to_string(p.number) : p.name;
}

std::string Because(int err) { return std::string(" (") + std::strerror(err) + ")"; }

} // namespace

std::vector<KernelPartition> KernelPartitionsOf(const std::vector<PARTITION_INFORMATION> &entries,
                                                uint32_t sector_size) {
    std::vector<KernelPartition> plan;
    // An extended entry gets a stub the size of a boot loader's room: two
    // units, or one logical sector when that is larger, never past its end.
    const uint64_t stub = std::max<uint64_t>(sector_size / kUnit, 2);
    const PARTITION_INFORMATION *extended = nullptr;
    for (size_t i = 0; i < entries.size() && i < 4; ++i) {
        const PARTITION_INFORMATION &e = entries[i];
        if (!InUse(e))
            continue;
        uint64_t size = Units(e.PartitionLength.QuadPart);
        if (IsExtended(e)) {
            size = std::min(size, stub);
            if (extended == nullptr)
                extended = &e;
        }
        plan.push_back(KernelPartition{static_cast<uint32_t>(i + 1),
                                       Units(e.StartingOffset.QuadPart), size, "", ""});
    }
    if (extended == nullptr)
        return plan;
    const uint64_t first = Units(extended->StartingOffset.QuadPart);
    const uint64_t first_size = Units(extended->PartitionLength.QuadPart);
    uint64_t this_sector = first;
    uint64_t this_size = first_size;
    uint32_t number = 5;
    uint32_t without_data = 0;
    for (size_t t = 1; 4 * t + 4 <= entries.size(); ++t) {
        if (++without_data > kMaxEbrsWithoutData)
            break;
        const PARTITION_INFORMATION *table = &entries[4 * t];
        for (size_t i = 0; i < 4; ++i) {
            const PARTITION_INFORMATION &e = table[i];
            if (!InUse(e) || IsExtended(e))
                continue;
            const uint64_t start = Units(e.StartingOffset.QuadPart);
            const uint64_t size = Units(e.PartitionLength.QuadPart);
            // The last two entries of an EBR often hold garbage: they count
            // only inside the room of this EBR and of the extended partition.
            if (i >= 2 && (start < this_sector || start - this_sector + size > this_size ||
                           start < first || start + size > first + first_size))
                continue;
            plan.push_back(KernelPartition{number, start, size, "", ""});
            without_data = 0;
            if (++number == kMaxKernelPartitions)
                return plan;
        }
        const PARTITION_INFORMATION *link = nullptr;
        for (size_t i = 0; i < 4 && link == nullptr; ++i)
            if (InUse(table[i]) && IsExtended(table[i]))
                link = &table[i];
        if (link == nullptr)
            break;
        this_sector = Units(link->StartingOffset.QuadPart);
        this_size = Units(link->PartitionLength.QuadPart);
    }
    return plan;
}

DWORD ReadKernelPartitions(dev_t device, KernelDisk *disk) {
    *disk = KernelDisk{};
    disk->dev = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    const std::string link = "/sys/dev/block/" + disk->dev;
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length < 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    target[length] = '\0';
    const std::string resolved = target;
    disk->name = resolved.substr(resolved.rfind('/') + 1);
    DIR *folder = opendir(link.c_str());
    if (folder == nullptr)
        return Win32ErrorFromErrno(errno);
    while (const dirent *entry = readdir(folder)) {
        const std::string name = entry->d_name;
        const std::string base = link + "/" + name + "/";
        uint64_t number = 0;
        KernelPartition p;
        // Only a partition's folder holds "partition".
        if (name[0] == '.' || !ReadNumber(base + "partition", &number) ||
            !ReadNumber(base + "start", &p.start) || !ReadNumber(base + "size", &p.size) ||
            !ReadLine(base + "dev", &p.dev))
            continue;
        p.number = static_cast<uint32_t>(number);
        p.name = name;
        disk->partitions.push_back(p);
    }
    closedir(folder);
    std::sort(disk->partitions.begin(), disk->partitions.end(),
              [](const KernelPartition &a, const KernelPartition &b) { return a.number < b.number; });
    return ERROR_SUCCESS;
}

KernelTelling TellKernelPartitions(int fd, const std::vector<PARTITION_INFORMATION> &entries,
                                   uint32_t sector_size) {
    KernelTelling told;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode))
        return told;
    told.block = true;
    KernelDisk before;
    if (const DWORD error = ReadKernelPartitions(st.st_rdev, &before); error != ERROR_SUCCESS) {
        told.why_not = "its partitions cannot be read from /sys/dev/block (error " +
                       std::to_string(error) + ")";
        return told;
    }
    const std::vector<KernelPartition> plan = KernelPartitionsOf(entries, sector_size);
    const auto planned = [&plan](uint32_t number) -> const KernelPartition * {
        for (const KernelPartition &p : plan)
            if (p.number == number)
                return &p;
        return nullptr;
    };
    Reasons reasons;
    std::set<uint32_t> kept; // numbers the kernel goes on holding
    // (the kernel's partition, the size it is to have); shrinks first, so
    // that a grown neighbour finds room.
    std::vector<std::pair<KernelPartition, uint64_t>> resized;
    for (const KernelPartition &k : before.partitions) {
        const KernelPartition *want = planned(k.number);
        if (want != nullptr && want->start == k.start) {
            kept.insert(k.number);
            if (want->size != k.size)
                resized.emplace_back(k, want->size);
            continue;
        }
        if (Blkpg(fd, BLKPG_DEL_PARTITION, k) != 0) {
            reasons.Add(errno == EBUSY ? k.name + " is in use" : k.name + " cannot be removed" + Because(errno));
            kept.insert(k.number);
        }
    }
    std::stable_sort(resized.begin(), resized.end(), [](const auto &a, const auto &b) {
        return (a.second < a.first.size) > (b.second < b.first.size);
    });
    for (const auto &[k, size] : resized) {
        KernelPartition p = k;
        p.size = size;
        if (Blkpg(fd, BLKPG_RESIZE_PARTITION, p) != 0)
            reasons.Add(NameOf(k) + " cannot be resized" + Because(errno));
    }
    for (const KernelPartition &p : plan)
        if (kept.count(p.number) == 0 && Blkpg(fd, BLKPG_ADD_PARTITION, p) != 0)
            reasons.Add(NameOf(p) + " cannot be added" + Because(errno));
    told.why_not = reasons.Text();
    if (ReadKernelPartitions(st.st_rdev, &told.now) != ERROR_SUCCESS && told.why_not.empty())
        told.why_not = "its partitions cannot be read back from /sys/dev/block";
    return told;
}

void KeepKernelInStep(const DiskHandle &handle) {
    struct stat st {};
    if (fstat(handle.fd, &st) != 0 || !S_ISBLK(st.st_mode))
        return;
    layout::Layout written;
    KernelTelling told;
    if (const layout::Outcome o = ParseDiskLayout(handle, &written); o.error != ERROR_SUCCESS) {
        told.block = true;
        told.why_not = std::string("the layout as written cannot be read back (") + o.why + ")";
    } else {
        told = TellKernelPartitions(handle.fd, written.entries, handle.disk.sector_size);
    }
    NoteKernelTelling(handle, std::move(told));
}

} // namespace tobjplat
