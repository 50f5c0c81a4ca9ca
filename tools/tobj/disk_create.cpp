// tobj disk create: a disk image, or a block device, laid out as the cluster
// needs it: an MBR whose one entry is an extended partition, and behind it a
// chain of EBRs, each in front of one raw logical drive. The tables are written
// by the platform's own layout writer (IOCTL_DISK_SET_DRIVE_LAYOUT on a scratch
// node holding the disk), so what is written is what every node reads back.
// A block device is held with O_EXCL while it is laid out (one in use is
// refused unless --force), and the platform's writer tells its kernel the new
// partitions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "block_device.h"
#include "disk_commands.h"
#include "disk_size.h"
#include "output.h"
#include "scratch_node.h"
#include "tobj.h"
#include "tobjplat/node/machine.h"

namespace tobj {
namespace {

// Every EBR and every logical drive starts on a MiB boundary, and each drive
// one MiB behind its EBR, as fdisk and sfdisk place them.
constexpr uint64_t kAlignBytes = uint64_t{1} << 20;
// The platform reads no longer chain of EBRs.
constexpr uint64_t kMaxDrives = 4096;

struct CreateOptions {
    std::string image;
    std::string device;
    std::string size;
    std::vector<std::string> logical;
    uint32_t sector_size = 0; // 0: a block device's own, else 512
    bool yes = false;
    bool force = false;
};

// One logical drive as the user asked for it (--logical COUNT:SIZE[:TYPE]).
struct RequestedDrive {
    uint64_t bytes;
    uint8_t type;
};

// "COUNT:SIZE[:TYPE]" appended to *drives, or why not.
std::string ParseLogical(const std::string &drive_text, std::vector<RequestedDrive> *drives) {
    const size_t first = drive_text.find(':');
    const size_t second = first == std::string::npos ? first : drive_text.find(':', first + 1);
    const std::string bad = "--logical " + drive_text + ": ";
    if (first == std::string::npos)
        return bad + "give COUNT:SIZE[:TYPE], e.g. 3:8M or 1:16M:7";
    uint64_t count = 0;
    if (!ParseNumber(drive_text.substr(0, first), kMaxDrives, &count) ||
        count == 0)
        return bad + "the count is a whole number from 1 to " + std::to_string(kMaxDrives);
    const std::string size = drive_text.substr(first + 1, second == std::string::npos
                                                         ? std::string::npos
                                                         : second - first - 1);
    uint64_t bytes = 0;
    if (!ParseSize(size, &bytes) || bytes == 0)
        return bad + "bad size '" + size + "' (bytes, or a number with K, M or G)";
    uint64_t type = PARTITION_HUGE;
    if (second != std::string::npos) {
        std::string text = drive_text.substr(second + 1);
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        bool ok = false;
        if (hex) {
            char *end = nullptr;
            type = std::strtoul(text.c_str() + 2, &end, 16);
            ok = *end == '\0' && text.find_first_of("+- ") == std::string::npos;
        } else {
            ok = ParseNumber(text, 255, &type);
        }
        if (!ok || type == 0 || type > 255)
            return bad + "bad type '" + text + "' (a partition type from 1 to 255, or 0x01 to 0xff)";
        if (type == PARTITION_EXTENDED || type == PARTITION_XINT13_EXTENDED)
            return bad + "type " + text + " is an extended partition, not a logical drive";
    }
    for (uint64_t i = 0; i < count; ++i)
        drives->push_back(RequestedDrive{bytes, static_cast<uint8_t>(type)});
    return "";
}

struct Placed {
    uint64_t ebr;   // sector of its EBR
    uint64_t start; // first sector
    uint64_t sectors;
    uint8_t type;
};

uint64_t RoundUp(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }

// The drives placed from the first MiB on; gives the sectors the layout needs.
uint64_t Place(const std::vector<RequestedDrive> &drives, uint32_t sector_size,
               std::vector<Placed> *placed) {
    const uint64_t align = kAlignBytes / sector_size;
    uint64_t ebr = align;
    uint64_t end = ebr;
    for (const RequestedDrive &d : drives) {
        const Placed p{ebr, ebr + align, d.bytes / sector_size, d.type};
        placed->push_back(p);
        end = p.start + p.sectors;
        ebr = RoundUp(end, align);
    }
    return end;
}

PARTITION_INFORMATION Entry(uint64_t first, uint64_t sectors, uint8_t type, uint32_t sector_size) {
    PARTITION_INFORMATION e{};
    e.StartingOffset.QuadPart = static_cast<LONGLONG>(first * sector_size);
    e.PartitionLength.QuadPart = static_cast<LONGLONG>(sectors * sector_size);
    e.PartitionType = type;
    e.RewritePartition = TRUE;
    return e;
}

// The drive layout of the placed drives: the MBR's extended partition from the
// first EBR to the end of the last drive, and per EBR its drive and the link to
// the next EBR (which covers that EBR and its drive, as fdisk writes it).
std::vector<uint8_t> LayoutOf(const std::vector<Placed> &placed, uint32_t sector_size, DWORD signature) {
    const size_t tables = placed.size() + 1;
    constexpr size_t kHead = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
    std::vector<uint8_t> buffer(kHead + sizeof(PARTITION_INFORMATION) * 4 * tables, 0);
    std::vector<PARTITION_INFORMATION> entries(4 * tables);
    for (PARTITION_INFORMATION &e : entries)
        e.RewritePartition = TRUE;
    const Placed &last = placed.back();
    entries[0] = Entry(placed.front().ebr, last.start + last.sectors - placed.front().ebr,
                       PARTITION_EXTENDED, sector_size);
    for (size_t k = 0; k < placed.size(); ++k) {
        const Placed &p = placed[k];
        entries[4 * (k + 1)] = Entry(p.start, p.sectors, p.type, sector_size);
        if (k + 1 < placed.size()) {
            const Placed &n = placed[k + 1];
            entries[4 * (k + 1) + 1] =
                Entry(n.ebr, n.start + n.sectors - n.ebr, PARTITION_EXTENDED, sector_size);
        }
    }
    DRIVE_LAYOUT_INFORMATION head{};
    head.PartitionCount = static_cast<DWORD>(entries.size());
    head.Signature = signature;
    std::memcpy(buffer.data(), &head, kHead);
    std::memcpy(buffer.data() + kHead, entries.data(), entries.size() * sizeof entries[0]);
    return buffer;
}

// A disk signature that is not 0 (0 reads as "no signature" to NT's tools).
DWORD NewSignature() {
    std::random_device random;
    std::uniform_int_distribution<DWORD> pick(1, 0xFFFFFFFFu);
    return pick(random);
}

struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

// Zeroes the MBR, every EBR and the first sector of every drive (old tables,
// stamps and boot sectors of what the disk held before), then writes the tables.
std::string WriteLayout(const std::vector<Placed> &placed, uint32_t sector_size) {
    const HandleCloser disk{CreateFileA(ScratchNode::DiskPath().c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr)};
    if (disk.handle == INVALID_HANDLE_VALUE)
        return "cannot open the disk (" + ErrorText(GetLastError()) + ")";
    std::vector<uint64_t> cleared = {0};
    for (const Placed &p : placed)
        cleared.insert(cleared.end(), {p.ebr, p.start});
    const std::vector<uint8_t> zeros(sector_size, 0);
    for (const uint64_t lba : cleared) {
        LONG high = static_cast<LONG>((lba * sector_size) >> 32);
        DWORD written = 0;
        if (SetFilePointer(disk.handle, static_cast<LONG>(lba * sector_size), &high, FILE_BEGIN) ==
                INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
            return "cannot reach sector " + std::to_string(lba) + " (" + ErrorText(GetLastError()) + ")";
        if (!WriteFile(disk.handle, zeros.data(), sector_size, &written, nullptr) ||
            written != sector_size)
            return "cannot write sector " + std::to_string(lba) + " (" + ErrorText(GetLastError()) + ")";
    }
    std::vector<uint8_t> layout = LayoutOf(placed, sector_size, NewSignature());
    DWORD returned = 0;
    if (!DeviceIoControl(disk.handle, IOCTL_DISK_SET_DRIVE_LAYOUT, layout.data(),
                         static_cast<DWORD>(layout.size()), nullptr, 0, &returned, nullptr)) {
        const DWORD error = GetLastError();
        return "the partition tables cannot be written (" +
               ErrorText(error, tobjplat::LastLayoutOutcome(0, tobjplat::LayoutRequest::Rewrite).why) +
               ")";
    }
    return "";
}

// The layout tried on a scratch image of `room` bytes (sparse, in the folder
// for temporary files, removed again), and judged by disk check's own rules:
// *refusals says why a disk laid out so would not be fit. Gives why it could
// not be tried.
std::string TryLayout(const std::vector<Placed> &placed, uint64_t room, uint32_t sector_size,
                      std::vector<std::string> *refusals) {
    const char *tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tobj-layout-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return "cannot make a scratch image in " + path.substr(0, path.rfind('/')) + ": " +
               std::strerror(errno);
    const bool sized = ftruncate(fd, static_cast<off_t>(room)) == 0;
    const int size_error = errno;
    close(fd);
    std::string why;
    if (!sized) {
        why = "cannot make the scratch image " + path + " " + SizeText(room) + " large: " +
              std::strerror(size_error);
    } else {
        ScratchNode node;
        if (node.Make(path, sector_size, &why))
            why = WriteLayout(placed, sector_size);
        if (why.empty())
            *refusals = ScratchDiskRefusals();
    }
    unlink(path.c_str());
    return why;
}

bool Confirmed(const std::string &device, uint64_t bytes, bool yes) {
    if (yes)
        return true;
    if (!isatty(STDIN_FILENO)) {
        Complain("laying out " + device + " destroys what it holds: without a terminal to confirm " +
                 "on, give --yes");
        return false;
    }
    std::printf("Lay out %s (%s, %llu bytes)? Everything on it is lost. Type 'yes' to go on: ",
                device.c_str(), SizeText(bytes).c_str(), static_cast<unsigned long long>(bytes));
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    if (answer == "yes")
        return true;
    Complain("not confirmed: " + device + " is left as it was");
    return false;
}

// The image file made anew (sparse, zero-filled), or why not.
std::string MakeImage(const std::string &path, uint64_t bytes, bool force) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL), 0644);
    if (fd < 0)
        return errno == EEXIST ? path + " exists (give --force to overwrite it)"
                               : "cannot make " + path + ": " + std::strerror(errno);
    struct stat st {};
    std::string why;
    if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
        why = path + " is not a regular file (lay out a block device with --device)";
    else if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0)
        why = "cannot make " + path + " " + SizeText(bytes) + " large: " + std::strerror(errno);
    close(fd);
    return why;
}

void PrintPlaced(const std::string &target, const std::vector<Placed> &placed, uint32_t sector_size) {
    std::printf("%s: %zu logical drive%s, sector size %u\n", target.c_str(), placed.size(),
                placed.size() == 1 ? "" : "s", sector_size);
    Table table({"SLOT", "TYPE", "EBR_OFFSET", "OFFSET", "LENGTH"});
    for (size_t k = 0; k < placed.size(); ++k) {
        const Placed &p = placed[k];
        table.Add({std::to_string(k), std::to_string(unsigned{p.type}),
                   std::to_string(p.ebr * sector_size), std::to_string(p.start * sector_size),
                   std::to_string(p.sectors * sector_size)});
    }
    table.Print();
}

// The bytes the layout may use, *room, for a device after its confirmation
// (a block device held in *held from before the question on); the sector
// size, when not given, is the device's own (512 for an image). Gives
// kExitOk, or the exit code of a refusal that it reported.
int DiskRoom(CreateOptions *o, uint64_t size, uint64_t *room, HeldDevice *held) {
    if (o->device.empty()) {
        if (o->sector_size == 0)
            o->sector_size = tobjplat::kDefaultSectorSize;
        if (size == 0) {
            Complain("an image needs --size (bytes, or a number with K, M or G)");
            return kExitUsage;
        }
        *room = size;
        return kExitOk;
    }
    // A regular file gives its size too, so that the confirmation comes first
    // and names what would be lost.
    DeviceFacts facts;
    if (const std::string why = ReadDeviceFacts(o->device, &facts); !why.empty()) {
        Complain(why);
        return kExitFailed;
    }
    if (facts.block) {
        if (std::string why; !held->Open(o->device, o->force, &why)) {
            Complain(why);
            return kExitFailed;
        }
        if (!o->yes && isatty(STDIN_FILENO))
            PrintDiskReading(o->device, facts.sector_size); // what the question is about
    }
    if (!Confirmed(o->device, facts.bytes, o->yes))
        return kExitFailed;
    if (!facts.block) {
        Complain(o->device + " is not a block device (write an image by naming it without --device)");
        return kExitFailed;
    }
    if (o->sector_size == 0)
        o->sector_size = facts.sector_size;
    if (facts.sector_size != o->sector_size) {
        Complain(o->device + " has " + std::to_string(facts.sector_size) +
                 "-byte sectors, not " + std::to_string(o->sector_size));
        return kExitUsage;
    }
    if (size > facts.bytes) {
        Complain("--size " + SizeText(size) + " is larger than " + o->device + " (" +
                 std::to_string(facts.bytes) + " bytes)");
        return kExitFailed;
    }
    *room = size != 0 ? size : facts.bytes;
    return kExitOk;
}

int Create(CreateOptions o) {
    std::vector<RequestedDrive> drives;
    for (const std::string &drive_text : o.logical)
        if (const std::string why = ParseLogical(drive_text, &drives); !why.empty()) {
            Complain(why);
            return kExitUsage;
        }
    uint64_t size = 0;
    if (!o.size.empty() && !ParseSize(o.size, &size)) {
        Complain("--size: bad size '" + o.size + "' (bytes, or a number with K, M or G)");
        return kExitUsage;
    }
    uint64_t room = 0;
    HeldDevice held;
    if (const int code = DiskRoom(&o, size, &room, &held); code != kExitOk)
        return code;
    std::vector<uint64_t> sizes = {room};
    for (const RequestedDrive &d : drives)
        sizes.push_back(d.bytes);
    for (const uint64_t bytes : sizes)
        if (bytes % o.sector_size != 0) {
            Complain(std::to_string(bytes) + " bytes are not a whole number of " +
                     std::to_string(o.sector_size) + "-byte sectors");
            return kExitUsage;
        }
    const bool device = !o.device.empty();
    const std::string target = device ? o.device : o.image;
    std::vector<Placed> placed;
    const uint64_t needed = Place(drives, o.sector_size, &placed) * o.sector_size;
    if (needed > room) {
        Complain("the layout does not fit: it needs " + std::to_string(needed) + " bytes (" +
                 SizeText(RoundUp(needed, kAlignBytes)) + " with the MiB rounded up), the disk has " +
                 std::to_string(room) + ": " + std::to_string(needed - room) + " bytes too few");
        return kExitFailed;
    }
    std::vector<std::string> refusals;
    if (const std::string why = TryLayout(placed, room, o.sector_size, &refusals); !why.empty()) {
        Complain("cannot try the layout before writing it: " + why);
        return kExitFailed;
    }
    for (const std::string &r : refusals)
        Complain((o.force ? "warning: " : "") + r);
    if (!refusals.empty() && !o.force) {
        Complain("disk check would refuse this layout: nothing is written (--force writes "
                 "it all the same)");
        return kExitFailed;
    }
    if (!refusals.empty())
        Complain("warning: writing, as --force asks, a layout that tobj disk check refuses");
    if (!device)
        if (const std::string why = MakeImage(o.image, room, o.force); !why.empty()) {
            Complain(why);
            return kExitFailed;
        }
    std::string why;
    tobjplat::KernelTelling kernel;
    {
        ScratchNode node;
        if (node.Make(target, o.sector_size, &why))
            why = WriteLayout(placed, o.sector_size);
        kernel = tobjplat::LastLayoutOutcome(0, tobjplat::LayoutRequest::Rewrite).kernel;
    }
    if (!why.empty()) {
        Complain("cannot lay out " + target + ": " + why);
        if (!device)
            unlink(o.image.c_str()); // the image was made by this run
        return kExitFailed;
    }
    PrintPlaced(target, placed, o.sector_size);
    ReportKernelTelling(target, kernel);
    return kExitOk;
}

} // namespace

void AddDiskCreateCommand(CLI::App &disk, Command *chosen) {
    auto o = std::make_shared<CreateOptions>();
    CLI::App *create = disk.add_subcommand(
        "create", "Write a disk image (or lay out a block device) as the cluster needs it: one "
                  "extended partition, a chain of raw logical drives, each 1 MiB aligned behind "
                  "its EBR");
    CLI::Option *image =
        create->add_option("image", o->image, "Image file to make")->type_name("IMAGE");
    CLI::Option *device = create->add_option("--device", o->device,
                                             "Block device to lay out instead (asks first)")
                              ->type_name("PATH")
                              ->excludes(image);
    image->excludes(device);
    create->add_option("--size", o->size, "Disk size: bytes, or with K, M, G (an image needs it)")
        ->type_name("SIZE");
    create->add_option("--logical", o->logical,
                       "COUNT:SIZE[:TYPE] logical drives (type 6 unless given); repeatable")
        ->type_name("COUNT:SIZE[:TYPE]")
        ->required()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    create->add_option("--sector-size", o->sector_size,
                       "Bytes per sector, 512 or 4096 (4K) (default: a block device's own, else 512)")
        ->transform(SizeCheck(UINT32_MAX, "a sector size"))
        ->check(CLI::IsMember({512u, 4096u}));
    create->add_flag("--yes", o->yes, "Lay out --device without asking");
    create->add_flag("--force", o->force,
                     "Overwrite an existing image file; lay out a block device that is in use; "
                     "write a layout that tobj disk check refuses (with a warning)");
    create->callback([chosen, o] {
        if (o->image.empty() && o->device.empty())
            throw CLI::RequiredError("IMAGE or --device");
        *chosen = Command{[o] { return Create(*o); }, false, false};
    });
}

} // namespace tobj
