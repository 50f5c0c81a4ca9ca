// tobj disk check: whether a disk (image or block device) is fit for the
// cluster, and why not. The disk is read offline on a scratch node of its own,
// by the library's scan itself (QueryDiskPartitions) for the verdict, and by
// the library's placement rules and partition probe (tobjlib_rules.h) for the
// word on each logical drive, so that the check and every node judge a disk alike.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "block_device.h"
#include "disk_commands.h"
#include "disk_size.h"
#include "disk_text.h"
#include "json_stream.h"
#include "layout.h"
#include "log_tail.h"
#include "output.h"
#include "scratch_node.h"
#include "tobj.h"
#include "tobjlib_rules.h"
#include "tobjplat/node/machine.h"

namespace tobj {
namespace {

// Judges whether one disk is fit and gathers the reasons. It needs a ScratchNode that serves the
// disk: Check and PrintDiskReading make one from a path, while ScratchDiskRefusals relies on one
// its caller has made. Judge opens that node's disk, takes the fit flag from the library's scan,
// then adds broken layout rules and a verdict on each logical drive. These explain the result but
// do not change fit, so once the node is made the exit status follows the scan alone. Two printers
// turn the verdict into text or JSON.
struct CheckOptions {
    std::string path;
    uint32_t sector_size = 0; // 0: a block device's own, else 512
    bool json = false;
};

// Either reason is set or the drive is eligible. An eligible drive can still have an empty
// link_name, which the table shows as a dash.
struct DriveVerdict {
    size_t slot;
    size_t entry;
    PARTITION_INFORMATION info;
    bool eligible = false;
    std::string link_name;
    std::string reason; // why it is not eligible
};

// The defaults describe a disk that could not be opened: not fit, signature 0 and no drives. Judge
// fills in more as it gets further, so an early return still gives a usable verdict.
struct Verdict {
    bool fit = false;
    DWORD signature = 0;
    std::vector<std::string> problems;
    std::vector<DriveVerdict> drives;
    std::vector<std::string> log; // the library's messages while it scanned
};

// A log line without its date, time and thread: the library's message.
std::string MessageOf(const std::string &line) {
    const size_t thread_end = line.find(") : ");
    // The 4 is the length of the separator searched for. A line without it is kept whole rather
    // than lost.
    return thread_end == std::string::npos ? line : line.substr(thread_end + 4);
}

std::vector<std::string> MessagesOf(const LogExcerpt &excerpt) {
    std::vector<std::string> messages;
    for (const std::string &line : excerpt.lines)
        messages.push_back(MessageOf(line));
    return messages;
}

// Why the probe passed a drive over.
std::string ProbeReason(ProbeFinding finding, const char *failure) {
    // Called only for a drive that was not eligible; the default case would give an eligible one
    // the boot mark reason. The failure text is used for an unread sector alone.
    switch (finding) {
    case kProbeFatFileSystem:
        return "it holds a FAT file system";
    case kProbeNtfsFileSystem:
        return "it holds an NTFS file system";
    case kProbeUnread:
        return std::string("its first sector or its EBR cannot be read (") + failure + ")";
    default:
        return "its EBR (the stamp sector) lacks the boot mark 0x55 0xAA at byte 510";
    }
}

std::string PlacementReason(BYTE placement) {
    // The caller has already ruled out kPlacementSound, which would otherwise be called an overlap
    // by the default case.
    switch (placement) {
    case kPlacementEmpty:
        return "its length is 0";
    case kPlacementCoversBootRecord:
        return "it covers an EBR, which writes to it would destroy";
    default:
        return "it overlaps another partition";
    }
}

// The layout in one buffer as the system returns it, for the library's
// placement rules.
std::vector<uint8_t> LayoutBuffer(const DriveLayout &layout) {
    // The Windows structure declares one entry inside itself, so its sizeof would count an entry
    // too many. Taking the offset of PartitionEntry as the head gives the exact size for any
    // number of entries.
    constexpr size_t kHead = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
    std::vector<uint8_t> buffer(kHead + layout.entries.size() * sizeof(PARTITION_INFORMATION));
    DRIVE_LAYOUT_INFORMATION head{};
    head.PartitionCount = static_cast<DWORD>(layout.entries.size());
    head.Signature = layout.signature;
    std::memcpy(buffer.data(), &head, kHead);
    std::memcpy(buffer.data() + kHead, layout.entries.data(),
                layout.entries.size() * sizeof(PARTITION_INFORMATION));
    return buffer;
}

// Each logical drive, one per EBR, judged as the scan judges it.
void JudgeDrives(DISKINFO *disk, const DriveLayout &layout, Verdict *v) {
    const std::vector<uint8_t> buffer = LayoutBuffer(layout);
    // info points into buffer, so the buffer has to stay alive and unchanged while info is in use.
    const auto *info = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION *>(buffer.data());
    BYTE *placements = FindDrivePlacements(info, disk->Geometry.BytesPerSector);
    // Entries come in groups of four, and the first group is not a logical drive's. Twelve entries
    // give 2 slots, whose drives are entries 4 and 8. Fewer than four would wrap below zero, so
    // the caller checks the count first.
    const size_t slots = layout.entries.size() / 4 - 1;
    for (size_t slot = 0; slot < slots; ++slot) {
        const size_t entry = 4 * (slot + 1);
        const PARTITION_INFORMATION &e = layout.entries[entry];
        DriveVerdict d{slot, entry, e, false, "", ""};
        const std::string type = std::to_string(unsigned{e.PartitionType});
        // The tests run in a fixed order and the first that applies gives the only reason. Type
        // comes before placement, and the disk is probed only for a drive that passed both, so a
        // rejected type costs no reading.
        if (e.PartitionType == PARTITION_ENTRY_UNUSED) {
            d.reason = "its EBR holds no logical drive";
        } else if (!e.RecognizedPartition) {
            d.reason = "type " + type + " is not one the system mounts";
        } else if (!IsAcceptedType(e.PartitionType)) {
            d.reason = "type " + type + " is not accepted (1, 4, 6, 11, 12 or 14 are)";
        } else if (placements == nullptr) {
            d.reason = "out of memory";
        } else if (placements[slot] != kPlacementSound) {
            d.reason = PlacementReason(placements[slot]);
        } else {
            // These start afresh for each slot, so nothing found on one drive carries over to the
            // next.
            PARTINFO probed{};
            NumbersMet met{};
            char failure[kTransferFailureSize] = {};
            const ProbeFinding finding = JudgePartition(disk, &e, &probed, &met, nullptr, failure);
            d.eligible = finding == kProbeEligible;
            if (d.eligible)
                d.link_name = std::string(LinkNameOf(probed));
            else
                d.reason = ProbeReason(finding, failure);
        }
        v->drives.push_back(d);
    }
    TobjFree(placements);
}

Verdict Judge() {
    Verdict v;
    // Made before the disk is opened, so that messages from the opening are caught as well as
    // those from the scan.
    const LogTail tail;
    const std::string name = ScratchNode::DiskName();
    const Inventory disk(QueryOpenPhysicalDisk(name.c_str()));
    if (!disk) {
        v.problems.push_back("the disk cannot be opened (" + ErrorText(GetLastError()) + ")");
        v.log = MessagesOf(tail.Take());
        return v;
    }
    // Any partition list from the scan means fit; null means refused. This result stands even when
    // the layout read below fails.
    v.fit = QueryDiskPartitions(disk.get()) != nullptr;
    v.signature = disk->dwSignature;
    // Taken before the layout is read and the drives are probed, so the log holds the scan's
    // messages and not those the explanation may cause.
    v.log = MessagesOf(tail.Take());
    const DriveLayout layout = ReadDriveLayout(0);
    if (layout.error != ERROR_SUCCESS) {
        v.problems.push_back(
            "the partition tables cannot be read (" +
            ErrorText(layout.error, tobjplat::LastLayoutOutcome(0, tobjplat::LayoutRequest::Read).why) +
            ")");
        return v;
    }
    for (const std::string &rule : BrokenRules(layout))
        v.problems.push_back(rule);
    // JudgeDrives divides the entries into groups of four and leaves out the first, so it needs
    // whole groups and more than one. Other counts leave the drive list empty.
    if (layout.entries.size() > 4 && layout.entries.size() % 4 == 0)
        JudgeDrives(disk.get(), layout, &v);
    bool eligible = false;
    for (const DriveVerdict &d : v.drives)
        eligible = eligible || d.eligible;
    // A general reason is added only where no specific one was found. The next test sees it too,
    // so at most one of the two general lines appears.
    if (!eligible && v.problems.empty())
        v.problems.push_back("no logical drive is eligible");
    if (!v.fit && v.problems.empty())
        v.problems.push_back("the library's scan refuses the disk (its log lines say why)");
    return v;
}

void PrintJsonVerdict(const CheckOptions &o, const Verdict &v) {
    JsonStream out;
    out.BeginObject()
        .Key("path").Value(o.path)
        .Key("sector_size").Value(uint64_t{o.sector_size})
        .Key("fit").Value(v.fit)
        .Key("signature").Value(uint64_t{v.signature})
        .Key("problems").BeginArray();
    for (const std::string &p : v.problems)
        out.Value(p);
    out.EndArray().Key("drives").BeginArray();
    for (const DriveVerdict &d : v.drives)
        out.BeginObject()
            .Key("slot").Value(uint64_t{d.slot})
            .Key("entry").Value(uint64_t{d.entry})
            .Key("type").Value(uint64_t{d.info.PartitionType})
            .Key("starting_offset").Value(int64_t{d.info.StartingOffset.QuadPart})
            .Key("length").Value(int64_t{d.info.PartitionLength.QuadPart})
            .Key("hidden_sectors").Value(uint64_t{d.info.HiddenSectors})
            .Key("eligible").Value(d.eligible)
            .Key("link_name").Value(CodePoints(d.link_name))
            .Key("reason").Value(d.reason)
            .EndObject();
    out.EndArray().Key("log").BeginArray();
    for (const std::string &m : v.log)
        out.Value(CodePoints(m.substr(0, m.find_last_not_of("\n ") + 1)));
    out.EndArray().EndObject().Print();
}

// With `log`, the library's messages follow for a disk that is not fit.
void PrintTextVerdict(const CheckOptions &o, const Verdict &v, bool log) {
    size_t eligible = 0;
    for (const DriveVerdict &d : v.drives)
        eligible += d.eligible ? 1 : 0;
    std::printf("%s: %s (%zu of %zu logical drives eligible)\n", o.path.c_str(),
                v.fit ? "fit for the cluster" : "NOT fit for the cluster", eligible, v.drives.size());
    for (const std::string &p : v.problems)
        std::printf("  problem: %s\n", p.c_str());
    if (!v.drives.empty()) {
        Table table({"SLOT", "TYPE", "OFFSET", "LENGTH", "ELIGIBLE", "LINK / WHY NOT"});
        for (const DriveVerdict &d : v.drives)
            table.Add({std::to_string(d.slot), std::to_string(unsigned{d.info.PartitionType}),
                       std::to_string(d.info.StartingOffset.QuadPart),
                       std::to_string(d.info.PartitionLength.QuadPart), d.eligible ? "yes" : "no",
                       d.eligible ? (d.link_name.empty() ? "-" : Printable(d.link_name)) : d.reason});
        table.Print();
    }
    // The log is shown only to explain a refusal, and only when the caller asked for it; the JSON
    // form carries it for every disk.
    if (log && !v.fit && !v.log.empty()) {
        std::printf("the library's scan logged:\n");
        for (const std::string &m : v.log)
            std::printf("  %s\n",
                        Printable(LabelTables(m.substr(0, m.find_last_not_of("\n ") + 1))).c_str());
    }
}

// The options are taken by value, so the sector size settled here stays out of the parsed ones,
// and the JSON reports the size actually used instead of 0.
int Check(CheckOptions o) {
    if (o.sector_size == 0) {
        DeviceFacts facts;
        ReadDeviceFacts(o.path, &facts); // a path that can't be read is said below
        o.sector_size = facts.block ? facts.sector_size : tobjplat::kDefaultSectorSize;
    }
    ScratchNode node;
    std::string why;
    if (!node.Make(o.path, o.sector_size, &why)) {
        Complain(why);
        return kExitFailed;
    }
    const Verdict v = Judge();
    if (o.json)
        PrintJsonVerdict(o, v);
    else
        PrintTextVerdict(o, v, true);
    return v.fit ? kExitOk : kExitFailed;
}

} // namespace

std::vector<std::string> ScratchDiskRefusals() {
    const Verdict v = Judge();
    // A fit disk gives an empty list even if some of its drives are not eligible; their reasons
    // count only once the scan has refused the disk.
    if (v.fit)
        return {};
    std::vector<std::string> refusals = v.problems;
    for (const DriveVerdict &d : v.drives)
        if (!d.eligible)
            refusals.push_back("slot " + std::to_string(d.slot) + " is not eligible: " + d.reason);
    return refusals;
}

// A disk that cannot be served is reported on standard output as part of the reading, not as a
// complaint, and no status is returned, so the calling command goes on.
void PrintDiskReading(const std::string &path, uint32_t sector_size) {
    ScratchNode node;
    std::string why;
    if (!node.Make(path, sector_size, &why)) {
        std::printf("%s cannot be read: %s\n", path.c_str(), why.c_str());
        return;
    }
    PrintTextVerdict(CheckOptions{path, sector_size, false}, Judge(), false);
}

void AddDiskCheckCommand(CLI::App &disk, Command *chosen) {
    auto o = std::make_shared<CheckOptions>();
    CLI::App *check = disk.add_subcommand(
        "check", "Read a disk offline and say whether it is fit for the cluster, which logical "
                 "drives are eligible and why each other one is not (exit 0 fit, 1 not)");
    check->add_option("path", o->path, "Image file or block device")->required();
    check->add_option("--sector-size", o->sector_size,
                      "Bytes per sector, or with K (default: a block device's own, else 512)")
        ->transform(SizeCheck(UINT32_MAX, "a sector size"));
    check->add_flag("--json", o->json, "Print one JSON object");
    // Parsing only stores the command. The lambda holds the shared options, which must outlive
    // this function because CLI11 fills them in later.
    check->callback([chosen, o] { *chosen = Command{[o] { return Check(*o); }, false, false}; });
}

void AddDiskCommands(CLI::App &app, Command *chosen) {
    CLI::App *disk = app.add_subcommand(
        "disk", "Make and check disks offline (images or block devices), without a node");
    disk->require_subcommand(1);
    AddDiskCreateCommand(*disk, chosen);
    AddDiskCheckCommand(*disk, chosen);
}

} // namespace tobj
