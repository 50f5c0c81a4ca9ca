// The boot of a node: the DOS device table made anew from the disks, the disk
// registry's drive letters and the persistent DOS device definitions.
#include <cctype>
#include <string>
#include <vector>

#include "disk/disk_handle.h"
#include "disk/disk_names.h"
#include "formats/disk_registry.h"
#include "node/machine_db.h"
#include "registry/registry_db.h"
#include "tobjplat/node/boot.h"
#include "tobjplat/win32/files.h"
#include "tobjplat/win32/registry.h"

namespace tobjplat {
namespace {

const std::vector<std::string> kDiskKey = {"SYSTEM", "Disk"};
constexpr char kInformation[] = "Information";
const std::vector<std::string> kDosDevicesKey = {"SYSTEM", "CurrentControlSet", "Control",
                                                 "Session Manager", "DOS Devices"};

constexpr char kFirstLetter = 'C';
constexpr char kLastLetter = 'Z';

// A partition of a recognized type on a disk of the node.
struct Partition {
    uint32_t number;
    uint64_t starting_offset;
    uint64_t length;
};

// What the boot needs of one disk. While readable is false the partitions stay unused, and the
// disk gets no letters.
struct NodeDisk {
    int number = -1;
    bool readable = false;
    uint32_t signature = 0;
    std::vector<Partition> partitions; // by partition number
};

// A partition matched to its entry of the disk registry, by index (the
// registry's vectors grow while partitions are matched).
struct Match {
    int disk;
    Partition partition;
    size_t description;
    size_t entry;
    // 0 until AssignLetters finds one; a match still at 0 gets no definition.
    char letter = 0;
};

std::string ErrorText(DWORD error) { return "error " + std::to_string(error); }

// Reads the layout of `config` as the system finds it at start; *why says
// what is wrong with a backing path that cannot be opened.
DWORD ReadDisk(const DiskConfig &config, const std::string &root, NodeDisk *disk,
               std::string *why) {
    DiskHandle handle;
    handle.disk = config;
    handle.root = root;
    if (const DWORD error = OpenBacking(&handle, GENERIC_READ, why); error != ERROR_SUCCESS)
        return error;
    layout::Layout parsed;
    if (const DWORD error = ParseDiskLayout(handle, &parsed).error; error != ERROR_SUCCESS)
        return error;
    disk->signature = parsed.signature;
    // Parsed numbers ascend in entry order, so the partitions come by number.
    for (const PARTITION_INFORMATION &entry : parsed.entries)
        if (entry.RecognizedPartition && entry.PartitionNumber != 0)
            disk->partitions.push_back(
                Partition{entry.PartitionNumber, static_cast<uint64_t>(entry.StartingOffset.QuadPart),
                          static_cast<uint64_t>(entry.PartitionLength.QuadPart)});
    // Set last, so a failure at either step above leaves the disk out of the matching.
    disk->readable = true;
    return ERROR_SUCCESS;
}

// Index of the first element of `items` not yet taken that `fits`; appended
// with `make` when there is none (and *added set). Marks it taken.
template <typename Item, typename Fits, typename Make>
size_t TakeFirst(std::vector<Item> *items, std::vector<bool> *taken, Fits fits, Make make,
                 bool *added) {
    // The marks run parallel to the items: the first call adds one for each item already there,
    // and every append below adds to both.
    taken->resize(items->size(), false);
    // Items already taken are passed over, so two equal requests get two different items, in the
    // order they ask.
    for (size_t i = 0; i < items->size(); ++i)
        if (!(*taken)[i] && fits((*items)[i])) {
            (*taken)[i] = true;
            return i;
        }
    items->push_back(make());
    taken->push_back(true);
    *added = true;
    return items->size() - 1;
}

// One boot, run inside the caller's transaction. Run clears the device table, defines the whole
// disks while reading their layouts, then gives out drive letters, and last adds the persistent
// definitions. Database errors end the boot; a disk that cannot be read or a value that cannot be
// used only leaves a note in the report.
class Boot {
public:
    Boot(db::Connection &c, BootReport *report) : c_(c), report_(report) {}

    DWORD Run() {
        std::vector<DiskConfig> configs;
        DWORD error = db::ListDisks(c_, &configs);
        // Partition numbers set by hand last only until the next boot: they are dropped here for
        // every disk in the table.
        for (size_t i = 0; error == ERROR_SUCCESS && i < configs.size(); ++i)
            error = db::DropOverrides(c_, configs[i].number);
        // Must come before the first Define, or it would wipe the definitions this boot makes.
        if (error == ERROR_SUCCESS)
            error = db::ClearDosDevices(c_);
        std::vector<NodeDisk> disks;
        for (const DiskConfig &config : configs) {
            // Catches a Define that failed in the turn before; the checks after the loop catch one
            // in the last turn.
            if (error != ERROR_SUCCESS)
                return error;
            error = Define(PhysicalDriveName(config.number), WholeDiskTarget(config.number),
                           BootDefinition::Source::Disk);
            NodeDisk disk;
            disk.number = config.number;
            std::string why;
            // Not kept in error on purpose: the disk keeps its whole-disk name, and the boot goes
            // on without letters for it.
            if (const DWORD unread = ReadDisk(config, c_.root(), &disk, &why);
                unread != ERROR_SUCCESS)
                Note("no drive letters on " + PhysicalDriveName(config.number) +
                     ": its layout cannot be read (" + ErrorText(unread) +
                     (why.empty() ? "" : ": " + why) + ")");
            disks.push_back(std::move(disk));
        }
        if (error == ERROR_SUCCESS)
            error = AssignLetters(disks);
        // After the letters, because targets pushed later come first in the table: a persistent
        // definition of "D:" stands in front of the partition's own.
        if (error == ERROR_SUCCESS)
            error = DefinePersistent();
        return error;
    }

private:
    DWORD Define(const std::string &name, const std::string &target,
                 BootDefinition::Source source) {
        if (const DWORD error = db::PushTarget(c_, name, target); error != ERROR_SUCCESS)
            return error;
        // Recorded only once the push succeeded, so the report lists no definition that was
        // refused.
        report_->defined.push_back(BootDefinition{name, target, source});
        return ERROR_SUCCESS;
    }

    void Note(const std::string &line) { report_->notes.push_back(line); }

    // The disk registry as recorded; a missing value gives a fresh one to write,
    // an undecodable one a fresh one that is not written.
    DWORD ReadDiskRegistry(diskreg::Registry *registry, bool *changed, bool *writable) {
        reg::KeyId key = 0;
        reg::Value value;
        // A missing key and a missing value end in the same error code, and both count as a
        // registry not yet recorded.
        DWORD error = reg::FindKey(c_, reg::kLocalMachine, kDiskKey, &key);
        if (error == ERROR_SUCCESS)
            error = reg::GetValue(c_, key, kInformation, &value);
        *registry = diskreg::Fresh();
        *changed = error == ERROR_FILE_NOT_FOUND;
        *writable = true;
        // Not a failure: the caller starts from the fresh registry, and with *changed set it
        // writes one even when no partition was matched.
        if (error == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        if (error != ERROR_SUCCESS)
            return error;
        const diskreg::Outcome decoded = diskreg::Decode(value.data, registry);
        // The fresh registry replaces whatever the decoder left behind. Letters are still given
        // out for this boot, but they are not recorded, so the stored bytes survive.
        if (decoded.error != ERROR_SUCCESS) {
            *registry = diskreg::Fresh();
            *writable = false;
            report_->disk_registry_error = decoded.error;
            Note(std::string("the disk registry value is kept as it is and not used: ") +
                 decoded.why);
        }
        return ERROR_SUCCESS;
    }

    // Each partition of a recognized type, matched to its entry (added when
    // missing), in disk order and then partition order.
    static std::vector<Match> MatchEntries(const std::vector<NodeDisk> &disks,
                                           diskreg::Registry *registry, bool *changed) {
        std::vector<Match> matches;
        std::vector<bool> descriptions_taken;
        for (const NodeDisk &disk : disks) {
            if (!disk.readable)
                continue;
            // Disks are known by signature alone. Two disks with the same one take separate
            // descriptions, the first disk in the list taking the first description.
            const size_t d = TakeFirst(
                &registry->disks, &descriptions_taken,
                [&](const diskreg::Disk &r) { return r.signature == disk.signature; },
                [&] { return diskreg::Disk{disk.signature, 0, {}}; }, changed);
            // Can start empty for each disk, because no two disks share a description.
            std::vector<bool> entries_taken;
            for (const Partition &p : disk.partitions) {
                const size_t e = TakeFirst(
                    &registry->disks[d].partitions, &entries_taken,
                    [&](const diskreg::Partition &r) {
                        // Offset and length must both agree. A partition that was resized gets a
                        // new entry, while its old one stays in the registry unmatched and no
                        // longer holds its letter.
                        return r.starting_offset == p.starting_offset && r.length == p.length;
                    },
                    [&] {
                        return diskreg::NewPartition(p.starting_offset, p.length,
                                                     static_cast<uint16_t>(p.number));
                    },
                    changed);
                matches.push_back(Match{disk.number, p, d, e});
            }
        }
        return matches;
    }

    DWORD AssignLetters(const std::vector<NodeDisk> &disks) {
        diskreg::Registry registry;
        bool changed = false;
        bool writable = true;
        if (const DWORD error = ReadDiskRegistry(&registry, &changed, &writable);
            error != ERROR_SUCCESS)
            return error;
        std::vector<Match> matches = MatchEntries(disks, &registry, &changed);
        // Looks the entry up by its indices at each use; matching is over by now, so the indices
        // stay valid.
        auto entry = [&](const Match &m) -> diskreg::Partition & {
            return registry.disks[m.description].partitions[m.entry];
        };
        // One flag for each letter from C to Z, 24 in all; A and B are never given out here.
        bool used[kLastLetter - kFirstLetter + 1] = {};
        // Recorded letters first, so that no new partition takes one away.
        for (Match &m : matches) {
            // The cast keeps toupper defined for bytes above 127. A recorded 'd' counts as 'D' and
            // is written back in upper case below.
            const char recorded =
                static_cast<char>(std::toupper(static_cast<unsigned char>(entry(m).drive_letter)));
            // When two entries record the same letter, the first in disk order keeps it and the
            // other is treated as new in the next pass.
            if (entry(m).assign_drive_letter != 0 && recorded >= kFirstLetter &&
                recorded <= kLastLetter && !used[recorded - kFirstLetter]) {
                m.letter = recorded;
                used[recorded - kFirstLetter] = true;
            }
        }
        for (Match &m : matches) {
            // A cleared flag means the partition gets no letter, even if one is recorded.
            if (entry(m).assign_drive_letter == 0 || m.letter != 0)
                continue;
            // Takes the lowest free letter: with D kept by a recorded entry, two new partitions
            // get C and E.
            for (char letter = kFirstLetter; letter <= kLastLetter && m.letter == 0; ++letter)
                if (!used[letter - kFirstLetter]) {
                    m.letter = letter;
                    used[letter - kFirstLetter] = true;
                }
            // Running out is no error: the partition goes without a letter, and its entry keeps
            // the byte it had.
            if (m.letter == 0)
                Note("no drive letter is left for " + PartitionTarget(m.disk, m.partition.number));
        }
        for (const Match &m : matches) {
            // Entries whose letter stands as recorded do not set the flag, so a boot that alters
            // nothing leaves the value unwritten.
            if (m.letter != 0 && entry(m).drive_letter != static_cast<uint8_t>(m.letter)) {
                entry(m).drive_letter = static_cast<uint8_t>(m.letter);
                changed = true;
            }
            if (m.letter != 0)
                if (const DWORD error = Define(std::string(1, m.letter) + ":",
                                               PartitionTarget(m.disk, m.partition.number),
                                               BootDefinition::Source::DriveLetter);
                    error != ERROR_SUCCESS)
                    return error;
        }
        // An undecodable value is never overwritten, even though matching against the fresh
        // registry has set the changed flag.
        if (!changed || !writable)
            return ERROR_SUCCESS;
        reg::KeyId key = 0;
        bool created = false;
        DWORD error = reg::MakeKey(c_, reg::kLocalMachine, kDiskKey, &key, &created);
        if (error == ERROR_SUCCESS)
            error = reg::SetValue(c_, key, kInformation, REG_BINARY, diskreg::Encode(registry));
        report_->disk_registry_written = error == ERROR_SUCCESS;
        return error;
    }

    DWORD DefinePersistent() {
        reg::KeyId key = 0;
        std::vector<reg::Value> values;
        DWORD error = reg::FindKey(c_, reg::kLocalMachine, kDosDevicesKey, &key);
        // Without the key there is nothing persistent to define, which is a normal boot.
        if (error == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        if (error == ERROR_SUCCESS)
            error = reg::ListValues(c_, key, &values);
        for (const reg::Value &v : values) {
            // Ends the loop after a Define that failed; values that are merely unusable leave the
            // error alone, and the rest still get their turn.
            if (error != ERROR_SUCCESS)
                break;
            const std::string data(v.data.begin(), v.data.end());
            // Cuts at the first NUL, so a stored terminator does not become part of the target;
            // data without one is taken whole.
            const std::string target = data.substr(0, data.find('\0'));
            if (v.type != REG_SZ)
                Note("DOS Devices value \"" + v.name + "\" is not REG_SZ: not defined");
            else if (v.name.empty() || target.empty())
                Note("DOS Devices value \"" + v.name + "\" has no name or no target: not defined");
            else
                error = Define(v.name, target, BootDefinition::Source::Registry);
        }
        return error;
    }

    db::Connection &c_;
    BootReport *report_;
};

} // namespace

DWORD MachineBoot(BootReport *report) {
    BootReport made;
    // The report is built aside and handed over only when the change succeeded, so after a failure
    // the caller's *report is as it was.
    const DWORD error = db::ChangeNode([&made](db::Connection &c) { return Boot(c, &made).Run(); });
    if (error == ERROR_SUCCESS)
        *report = std::move(made);
    return error;
}

} // namespace tobjplat
