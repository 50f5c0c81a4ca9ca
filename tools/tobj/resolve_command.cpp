// tobj resolve: what a link names on this node: its device path, the disk's
// backing file or block device, the bytes it covers there, and for a Linux
// block device the kernel's own device of that partition.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "block_device.h"
#include "json_stream.h"
#include "layout.h"
#include "tobj.h"
#include "tobjplat/node/kernel_partitions.h"
#include "tobjplat/node/machine.h"

namespace tobj {
namespace {

struct ResolveOptions {
    std::string name;
    bool json = false;
};

struct Resolved {
    std::string target;
    int disk = -1;
    uint32_t partition = 0;
    std::string backing;
    bool block = false;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string kernel_device; // empty when there is none to name
    std::string kernel_note;   // a block device's partition without one: why
};

// "\Device\Harddisk<d>\Partition<n>" (any letter case) into its numbers.
bool ParseDevicePath(const std::string &path, int *disk, uint32_t *partition) {
    static const std::string kDisk = "\\device\\harddisk";
    static const std::string kPart = "\\partition";
    std::string lower;
    for (const char c : path)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The search starts behind the disk prefix, so the length taken for the disk number below
    // can't go negative. For "\Device\Harddisk2\Partition5" the prefix is 16 characters and part
    // is 17, which leaves "2" between them and "5" from position 27 on. The outputs are written
    // only after both numbers have parsed.
    const size_t part = lower.find(kPart, kDisk.size());
    if (lower.rfind(kDisk, 0) != 0 || part == std::string::npos)
        return false;
    uint64_t d = 0;
    uint64_t n = 0;
    if (!ParseNumber(lower.substr(kDisk.size(), part - kDisk.size()), kMaxDiskNumber, &d) ||
        !ParseNumber(lower.substr(part + kPart.size()), UINT32_MAX, &n))
        return false;
    *disk = static_cast<int>(d);
    *partition = static_cast<uint32_t>(n);
    return true;
}

// The kernel's partition device of the bytes resolved: the partition of the
// disk under /sys/block whose start and size are the link's offset and length.
// Looked up, not computed from the layout: the kernel skips empty EBRs and
// zero-length drives, and a kernel told of no partitions has none.
void FindKernelDevice(dev_t disk, Resolved *r) {
    constexpr uint64_t kUnit = 512; // sysfs counts 512-byte units
    tobjplat::KernelDisk kernel;
    if (const DWORD error = tobjplat::ReadKernelPartitions(disk, &kernel); error != ERROR_SUCCESS) {
        r->kernel_note = "the kernel's partitions of the disk cannot be read (" + ErrorText(error) + ")";
        return;
    }
    for (const tobjplat::KernelPartition &p : kernel.partitions)
        if (p.start * kUnit == r->offset && p.size * kUnit == r->length) {
            r->kernel_device = "/dev/" + p.name;
            return;
        }
    r->kernel_note = "the kernel has no partition device for these bytes";
}

// What `name` leads to, or why not (one line; *unknown for a name not defined).
std::string Resolve(const std::string &name, Resolved *r, bool *unknown) {
    std::vector<char> targets(4096);
    if (QueryDosDeviceA(name.c_str(), targets.data(), static_cast<DWORD>(targets.size())) == 0) {
        const DWORD error = GetLastError();
        *unknown = error == ERROR_FILE_NOT_FOUND;
        return *unknown ? "no link named " + name + " on this node (tobj links lists them)"
                        : "cannot look up " + name + " (" + ErrorText(error) + ")";
    }
    r->target = targets.data(); // the name's current target comes first
    if (!ParseDevicePath(r->target, &r->disk, &r->partition))
        return name + " names " + r->target + ", not a partition of a hard disk";
    std::vector<tobjplat::DiskConfig> disks;
    if (const DWORD error = tobjplat::MachineListDisks(&disks); error != ERROR_SUCCESS)
        return "cannot read the disk table (" + ErrorText(error) + ")";
    const tobjplat::DiskConfig *config = nullptr;
    for (const tobjplat::DiskConfig &d : disks)
        if (d.number == r->disk)
            config = &d;
    if (config == nullptr)
        return name + " names " + r->target + ", but the node has no disk " + std::to_string(r->disk);
    r->backing = config->path;
    DeviceFacts facts;
    ReadDeviceFacts(config->path, &facts); // a path that can't be read fails the layout below
    r->block = facts.block;
    const DriveLayout layout = ReadDriveLayout(r->disk);
    if (layout.error != ERROR_SUCCESS)
        return "cannot read the layout of " + DiskName(r->disk) + " (" + ErrorText(layout.error) + ")";
    if (r->partition == 0) {
        r->length = facts.bytes; // a block device's from BLKGETSIZE64, not its inode's 0
        return "";
    }
    for (size_t i = 0; i < layout.entries.size(); ++i) {
        const PARTITION_INFORMATION &e = layout.entries[i];
        if (e.PartitionNumber != r->partition || e.PartitionType == PARTITION_ENTRY_UNUSED)
            continue;
        r->offset = static_cast<uint64_t>(e.StartingOffset.QuadPart);
        r->length = static_cast<uint64_t>(e.PartitionLength.QuadPart);
        if (r->block)
            FindKernelDevice(facts.device, r);
        return "";
    }
    return name + " names " + r->target + ", but " + DiskName(r->disk) + " has no partition " +
           std::to_string(r->partition) + " now";
}

int Run(const ResolveOptions &o) {
    Resolved r;
    bool unknown = false;
    if (const std::string why = Resolve(o.name, &r, &unknown); !why.empty()) {
        Complain(why);
        return kExitFailed;
    }
    const char *kind = r.block ? "block device" : "file";
    if (o.json) {
        JsonStream out;
        out.BeginObject()
            .Key("name").Value(o.name)
            .Key("device_path").Value(r.target)
            .Key("disk_number").Value(int64_t{r.disk})
            .Key("partition_number").Value(uint64_t{r.partition})
            .Key("backing").Value(r.backing)
            .Key("kind").Value(kind)
            .Key("offset").Value(r.offset)
            .Key("length").Value(r.length)
            .Key("kernel_device").Value(r.kernel_device)
            .Key("kernel_note").Value(r.kernel_note)
            .EndObject()
            .Print();
        return kExitOk;
    }
    std::printf("%s -> %s\n", o.name.c_str(), r.target.c_str());
    std::printf("  %s %s, bytes %llu to %llu (%llu bytes)\n", kind, r.backing.c_str(),
                static_cast<unsigned long long>(r.offset),
                static_cast<unsigned long long>(r.offset + r.length),
                static_cast<unsigned long long>(r.length));
    if (!r.kernel_device.empty())
        std::printf("  kernel device %s\n", r.kernel_device.c_str());
    if (!r.kernel_note.empty())
        std::printf("  %s\n", r.kernel_note.c_str());
    return kExitOk;
}

} // namespace

void AddResolveCommand(CLI::App &app, Command *chosen) {
    // The callback holds its own reference, since parsing fills the options after this function
    // has returned.
    auto o = std::make_shared<ResolveOptions>();
    CLI::App *resolve = app.add_subcommand(
        "resolve", "Show what a link names on this node: its device path, the backing file or "
                   "block device, the byte offset and length (and the kernel's partition device)");
    resolve->add_option("name", o->name, "Link name")->required();
    resolve->add_flag("--json", o->json, "Print one JSON object");
    resolve->callback([chosen, o] { *chosen = Command{[o] { return Run(*o); }}; });
}

} // namespace tobj
