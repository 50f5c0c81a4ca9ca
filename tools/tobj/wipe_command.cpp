// tobj wipe: the library zeroes the start of a disk and the stamp sector of
// each eligible partition (DeleteDiskData). That destroys the partition table
// and every link stamp, so the tool asks first, unless told --yes, and never
// goes on unasked without a terminal to ask at. A block device is held with
// O_EXCL meanwhile (one in use is refused unless --force), and its kernel is
// told afterwards that the partitions are gone. The wipe itself runs under the
// disk guard, on the disk scanned again once the guard is held, and only when
// it still has the stamp sectors the question named: no stamp written by a
// writer of the package in between is brought back or left behind.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "block_device.h"
#include "disk_scan.h"
#include "disk_text.h"
#include "guarded.h"
#include "layout.h"
#include "log_tail.h"
#include "output.h"
#include "tobj.h"
#include "tobjplat/node/machine.h"

namespace tobj {
namespace {

// A record of the disk opened and scanned, its handle kept open, as the
// wipe needs it; released with the object.
class OpenDisk {
public:
    explicit OpenDisk(int number) : name_(DiskName(number)) {
        disk_ = QueryOpenPhysicalDisk(name_.c_str());
        if (disk_ != nullptr && QueryDiskPartitions(disk_) == nullptr) {
            DeleteAllDiskInfo(disk_);
            disk_ = nullptr;
        }
    }
    ~OpenDisk() { DeleteAllDiskInfo(disk_); }
    OpenDisk(const OpenDisk &) = delete;
    OpenDisk &operator=(const OpenDisk &) = delete;

    DISKINFO *disk() { return disk_; }

private:
    std::string name_; // the record borrows it
    DISKINFO *disk_ = nullptr;
};

// The stamp sectors that the wipe zeroes, as offsets on the disk.
std::vector<LONGLONG> StampSectors(const DISKINFO &disk) {
    std::vector<LONGLONG> sectors;
    for (DWORD k = 0; k < disk.nSlots; ++k) {
        const PARTINFO &slot = disk.pSlots[k];
        if (slot.bValid)
            sectors.push_back(slot.StartingOffset.QuadPart -
                              static_cast<LONGLONG>(slot.HiddenSectors) * disk.Geometry.BytesPerSector);
    }
    return sectors;
}

uint64_t BlockBytes(const DISKINFO &disk) {
    return uint64_t{2} * disk.Geometry.TracksPerCylinder * disk.Geometry.BytesPerSector;
}

// What the wipe destroys, on standard error, where the question follows.
void Describe(const DISKINFO &disk) {
    DWORD stamps = 0;
    for (DWORD k = 0; k < disk.nSlots; ++k)
        stamps += disk.pSlots[k].bValid;
    std::fprintf(stderr,
                 "tobj: wipe %s: zeroes %llu bytes at its start (the partition table) and at the "
                 "stamp sector of each of its %u eligible partitions:\n",
                 disk.pszDiskName, static_cast<unsigned long long>(BlockBytes(disk)),
                 static_cast<unsigned>(stamps));
    for (DWORD k = 0; k < disk.nSlots; ++k) {
        const PARTINFO &slot = disk.pSlots[k];
        if (!slot.bValid)
            continue;
        const std::string name = LinkNameOf(slot).empty() ? "(no link name)"
                                                          : "\"" + Printable(LinkNameOf(slot)) + "\"";
        std::fprintf(stderr, "tobj:   %s %s\n", slot.szDevicePath, name.c_str());
    }
}

// True when the operator typed "yes", after the disk's slots were shown;
// false after a complaint otherwise.
bool Confirmed(const DISKINFO &record) {
    const std::string disk = record.pszDiskName;
    if (!isatty(STDIN_FILENO)) {
        Complain("refusing to wipe " + disk +
                 " unasked: standard input is not a terminal (give --yes to wipe without asking)");
        return false;
    }
    PrintDiskSlots(record);
    std::fflush(stdout);
    std::fprintf(stderr, "tobj: this destroys the data of %s; type yes to go on: ", disk.c_str());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer) || answer != "yes") {
        Complain("wipe of " + disk + " cancelled: nothing was written");
        return false;
    }
    return true;
}

// The facts of the disk's backing path; a block device held in *held. Gives
// why not (one line), empty when the wipe may go on.
std::string HoldDisk(int number, bool force, HeldDevice *held, DeviceFacts *facts) {
    std::vector<tobjplat::DiskConfig> disks;
    if (const DWORD error = tobjplat::MachineListDisks(&disks); error != ERROR_SUCCESS)
        return "the disk table cannot be read (" + ErrorText(error) + ")";
    for (const tobjplat::DiskConfig &d : disks) {
        if (d.number != number)
            continue;
        std::string why = ReadDeviceFacts(d.path, facts);
        if (why.empty() && facts->block)
            held->Open(d.path, force, &why);
        return why;
    }
    return ""; // no such disk: the scan below says so
}

int Wipe(const std::string &disk_arg, bool yes, bool force) {
    const int number = ParseDiskArg(disk_arg);
    HeldDevice held;
    DeviceFacts facts;
    if (const std::string why = HoldDisk(number, force, &held, &facts); !why.empty()) {
        Complain("refusing to wipe " + DiskName(number) + ": " + why);
        return kExitFailed;
    }
    const LogTail scanned;
    OpenDisk open(number);
    if (open.disk() == nullptr) {
        // A disk the scan refuses has no stamp sectors the wipe could find;
        // zeroing its start alone would destroy a disk that is none of ours.
        const std::string why = DiskScan(number).Why();
        scanned.Take().Report("refusing to wipe " + DiskName(number) + ": " + why);
        return kExitFailed;
    }
    Describe(*open.disk());
    if (!yes && !Confirmed(*open.disk()))
        return kExitFailed;
    const std::vector<LONGLONG> described = StampSectors(*open.disk());
    const std::unique_ptr<diskguard::Guard> guard = TakeDiskGuard("wipe");
    if (!guard)
        return kExitFailed;
    OpenDisk again(number);
    if (again.disk() == nullptr || StampSectors(*again.disk()) != described) {
        Complain("refusing to wipe " + DiskName(number) +
                 ": its partitions changed since they were shown; nothing was written");
        return kExitFailed;
    }
    DISKINFO &disk = *again.disk();
    const LogTail tail;
    if (DeleteDiskData(&disk) != 1) {
        tail.Take().Report("DeleteDiskData gave 0: " + std::string(disk.pszDiskName) +
                           " may be wiped in part");
        return kExitFailed;
    }
    std::printf("wiped %s: %llu bytes zeroed at offset 0 and at each eligible stamp sector\n",
                disk.pszDiskName, static_cast<unsigned long long>(BlockBytes(disk)));
    if (facts.block)
        ReportKernelTelling(held.path(), tobjplat::TellKernelPartitions(
                                             held.fd(), ReadDriveLayout(number).entries,
                                             facts.sector_size));
    return kExitOk;
}

} // namespace

void AddWipeCommand(CLI::App &app, Command *chosen) {
    auto disk = std::make_shared<std::string>();
    auto yes = std::make_shared<bool>(false);
    auto force = std::make_shared<bool>(false);
    CLI::App *cmd = app.add_subcommand(
        "wipe", "Destroy a disk's partition table and link stamps (asks first unless --yes)");
    cmd->add_option("disk", *disk, "PhysicalDrive<n> or <n>")->required()->check(DiskArgCheck());
    cmd->add_flag("--yes", *yes, "Wipe without asking");
    cmd->add_flag("--force", *force, "Wipe a block device that is in use (mounted, held)");
    cmd->callback([chosen, disk, yes, force] {
        *chosen = Command{[disk, yes, force] { return Wipe(*disk, *yes, *force); }};
    });
}

} // namespace tobj
