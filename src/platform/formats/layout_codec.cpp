// MBR/EBR partition tables: parsing into NT's drive layout and writing it back.
// On-disk fields are read and written through little-endian helpers at named
// byte offsets; sector arithmetic is 64-bit throughout.
#include "formats/layout_codec.h"

#include <array>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "base/limits.h"

namespace tobjplat::layout {
namespace {

// Where things are in an MBR or EBR sector, whatever the sector size.
constexpr size_t kSignatureOffset = 440; // disk signature (MBR only)
constexpr size_t kTableOffset = 446;     // four entries of 16 bytes
constexpr size_t kEntrySize = 16;
constexpr int kEntriesPerTable = 4;
constexpr size_t kMarkOffset = 510; // 0x55 0xAA
constexpr size_t kTableAreaSize = kMarkOffset + 2 - kTableOffset;

// Fields of one entry.
constexpr size_t kBootField = 0;
constexpr size_t kChsStartField = 1;
constexpr size_t kTypeField = 4;
constexpr size_t kChsEndField = 5;
constexpr size_t kStartField = 8; // relative start, in sectors
constexpr size_t kSizeField = 12; // sector count

constexpr uint8_t kBootFlag = 0x80;
constexpr uint32_t kMaxField = 0xFFFFFFFFu;

// NT's fault-tolerance flags over a type byte: 0x80 marks a member of a fault
// tolerant set, 0x40 beside it one that is not in use at the moment.
constexpr uint8_t kFtFlags = 0xC0;
constexpr uint8_t kFtMember = 0x80;

uint32_t GetLe32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(uint8_t *p, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool HasMark(const uint8_t *sector) {
    return sector[kMarkOffset] == 0x55 && sector[kMarkOffset + 1] == 0xAA;
}

bool IsExtendedType(uint8_t type) {
    return type == PARTITION_EXTENDED || type == PARTITION_XINT13_EXTENDED;
}

// The types NT mounts itself (FAT and IFS), also as members of a fault
// tolerant set; 0x40 without 0x80 is no such member.
bool IsRecognizedType(uint8_t type) {
    const uint8_t flags = type & kFtFlags;
    if (flags != 0 && (flags & kFtMember) == 0)
        return false;
    switch (type & ~kFtFlags) {
    case PARTITION_FAT_12:
    case PARTITION_FAT_16:
    case PARTITION_HUGE:
    case PARTITION_IFS:
    case PARTITION_FAT32:
    case PARTITION_FAT32_XINT13:
    case PARTITION_XINT13:
        return true;
    default:
        return false;
    }
}

// A run of sectors [first, first + count).
struct Extent {
    uint64_t first;
    uint64_t count;

    bool Holds(uint64_t start, uint64_t sectors) const {
        return start >= first && start - first <= count && sectors <= count - (start - first);
    }
};

struct RawEntry {
    uint8_t boot;
    uint8_t type;
    uint32_t start;
    uint32_t size;
};

RawEntry GetEntry(const uint8_t *sector, int index) {
    const uint8_t *e = sector + kTableOffset + kEntrySize * static_cast<size_t>(index);
    return RawEntry{e[kBootField], e[kTypeField], GetLe32(e + kStartField),
                    GetLe32(e + kSizeField)};
}

PARTITION_INFORMATION InfoOf(const RawEntry &raw, uint64_t base, uint32_t sector_size) {
    PARTITION_INFORMATION info{};
    info.StartingOffset.QuadPart = static_cast<LONGLONG>((base + raw.start) * sector_size);
    info.PartitionLength.QuadPart = static_cast<LONGLONG>(uint64_t{raw.size} * sector_size);
    info.HiddenSectors = raw.start;
    info.PartitionType = raw.type;
    info.BootIndicator = (raw.boot & kBootFlag) != 0;
    info.RecognizedPartition = IsRecognizedType(raw.type);
    return info;
}

void NumberPartitions(std::vector<PARTITION_INFORMATION> *entries) {
    DWORD number = 0;
    for (PARTITION_INFORMATION &e : *entries)
        if (e.PartitionType != PARTITION_ENTRY_UNUSED && !IsExtendedType(e.PartitionType))
            e.PartitionNumber = ++number;
}

Outcome Corrupt(const char *why) { return Outcome{ERROR_DISK_CORRUPT, why}; }
Outcome Refused(const char *why) { return Outcome{ERROR_INVALID_PARAMETER, why}; }

// Index within a table of its link entry: the first of an extended type.
std::optional<int> LinkIndex(const PARTITION_INFORMATION *table) {
    for (int i = 0; i < kEntriesPerTable; ++i)
        if (IsExtendedType(table[i].PartitionType))
            return i;
    return std::nullopt;
}

// Linux's own extended type: the kernel follows a chain behind it, this reader
// (as NT) does not, so it is named where it is misread.
constexpr uint8_t kLinuxExtended = 0x85;

// Places 0 and 1 of an EBR hold its logical drive and its link; places 2 and 3
// are not examined (they often hold garbage).
constexpr int kExaminedPlaces = 2;

// Why an entry at place 0 or 1 of an EBR does not fit where it points.
Outcome EntryOutside(uint8_t type, bool of_disk) {
    if (type == kLinuxExtended)
        return Corrupt(of_disk ? "an EBR entry of type 0x85 (Linux extended) lies outside the "
                                 "disk: only types 5 and 15 link EBRs, so it counts from its "
                                 "own EBR as a partition"
                               : "an EBR entry of type 0x85 (Linux extended) lies outside the "
                                 "extended partition: only types 5 and 15 link EBRs, so it "
                                 "counts from its own EBR as a partition");
    return Corrupt(of_disk ? "an EBR entry lies outside the disk"
                           : "an EBR entry lies outside the extended partition");
}

// Follows the chain of EBRs from the start of the extended partition, appending
// four entries per EBR. The link of an EBR is its first entry of an extended
// type, in any place, as the writer places it. An entry at place 2 or 3 never
// makes the layout corrupt: one that is no partition inside the extended
// partition, or no link to a sector of it not met before, is given as an empty
// entry, so that nothing numbers, mounts or opens it, and a rewrite clears it.
Outcome ParseChain(SectorDevice &disk, const Extent &extended, std::vector<uint8_t> &sector,
                   Layout *layout) {
    const uint32_t sector_size = disk.sector_size();
    const Extent whole{0, disk.sector_count()};
    std::unordered_set<uint64_t> visited{0}; // the MBR is no EBR
    uint64_t ebr = extended.first;
    for (uint32_t ebrs = 0;; ++ebrs) {
        if (!whole.Holds(ebr, 1))
            return Corrupt("an EBR lies outside the disk");
        if (!extended.Holds(ebr, 1))
            return Corrupt("an EBR lies outside the extended partition");
        if (!visited.insert(ebr).second)
            return Corrupt("an EBR is met twice: the chain loops");
        if (const DWORD error = disk.Read(ebr, sector.data()); error != ERROR_SUCCESS)
            return Outcome{error, "an EBR cannot be read"};
        if (!HasMark(sector.data()))
            return Outcome{}; // the chain ends before a sector without the mark
        if (ebrs == limits::kMaxChainedEbrs)
            return Corrupt("the EBR chain is longer than the limit");
        std::optional<uint64_t> next;
        for (int i = 0; i < kEntriesPerTable; ++i) {
            const RawEntry raw = GetEntry(sector.data(), i);
            const bool link = IsExtendedType(raw.type) && !next;
            const uint64_t base = link ? extended.first : ebr;
            const uint64_t start = base + raw.start;
            // Only a link's start is used, and it is checked as the next EBR;
            // its length means nothing, as libfdisk reads it (the kernel ends
            // the chain at a link of length 0, and follows any other).
            const bool fits = link ? whole.Holds(start, 1) && extended.Holds(start, 1) &&
                                         !visited.contains(start)
                                   : extended.Holds(start, raw.size);
            if (raw.type == PARTITION_ENTRY_UNUSED || (i >= kExaminedPlaces && !fits)) {
                layout->entries.push_back(PARTITION_INFORMATION{});
                continue;
            }
            if (!link && !whole.Holds(start, raw.size))
                return EntryOutside(raw.type, true);
            if (!link && !fits)
                return EntryOutside(raw.type, false);
            layout->entries.push_back(InfoOf(raw, base, sector_size));
            if (link)
                next = start;
        }
        if (!next)
            return Outcome{};
        ebr = *next;
    }
}

// CHS address of `lba` in the disk's geometry, as stored in an entry.
void PutChs(uint8_t *field, uint64_t lba, const Chs &geometry) {
    const uint64_t per_cylinder =
        uint64_t{geometry.tracks_per_cylinder} * geometry.sectors_per_track;
    uint64_t cylinder = lba / per_cylinder;
    uint64_t head = (lba / geometry.sectors_per_track) % geometry.tracks_per_cylinder;
    uint64_t sector = lba % geometry.sectors_per_track + 1;
    if (cylinder > limits::kMaxChsCylinder || head > limits::kMaxChsHead ||
        sector > limits::kMaxChsSector) {
        cylinder = limits::kMaxChsCylinder;
        head = limits::kMaxChsHead;
        sector = limits::kMaxChsSector;
    }
    field[0] = static_cast<uint8_t>(head);
    field[1] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    field[2] = static_cast<uint8_t>(cylinder);
}

struct Sectors {
    uint64_t first = 0;
    uint64_t count = 0;
};

// The entry's run of sectors, or nothing when it is not on sector boundaries.
std::optional<Sectors> SectorsOf(const PARTITION_INFORMATION &e, uint32_t sector_size) {
    const LONGLONG offset = e.StartingOffset.QuadPart;
    const LONGLONG length = e.PartitionLength.QuadPart;
    if (offset < 0 || length < 0 || offset % sector_size != 0 || length % sector_size != 0)
        return std::nullopt;
    return Sectors{static_cast<uint64_t>(offset) / sector_size,
                   static_cast<uint64_t>(length) / sector_size};
}

using TableArea = std::array<uint8_t, kTableAreaSize>;

// A layout to write, checked and placed: the sectors of every entry, the
// extended partition, and the sector of every table.
struct Plan {
    std::vector<Sectors> runs;
    Extent extended{0, 0};
    std::vector<uint64_t> where;
};

// Every entry in use on sector boundaries, and those of the MBR inside the disk
// (the entries of an EBR are checked against the extended partition).
Outcome MeasureEntries(const std::vector<PARTITION_INFORMATION> &entries, uint32_t sector_size,
                       const Extent &whole, Plan *plan) {
    plan->runs.assign(entries.size(), Sectors{});
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].PartitionType == PARTITION_ENTRY_UNUSED)
            continue;
        const std::optional<Sectors> run = SectorsOf(entries[i], sector_size);
        if (!run)
            return Refused("an entry is not on sector boundaries");
        if (i < kEntriesPerTable && !whole.Holds(run->first, run->count))
            return Refused("an MBR entry lies outside the disk");
        plan->runs[i] = *run;
    }
    return Outcome{};
}

// The tables go where the parser looks for them: the MBR at sector 0, the EBR
// of table 1 at the start of the extended partition (the first MBR entry of an
// extended type), that of table t + 1 where the link of table t points. Every
// such place passes the parser's guards, also the one the last link leads to,
// which the parser checks before it reads there; so what is written reads back.
Outcome PlaceTables(const std::vector<PARTITION_INFORMATION> &entries, const Extent &whole,
                    Plan *plan) {
    const size_t tables = entries.size() / kEntriesPerTable;
    if (tables - 1 > limits::kMaxChainedEbrs)
        return Refused("the EBR chain is longer than the limit");
    plan->where.assign(tables, 0);
    std::optional<uint64_t> next;
    if (const std::optional<int> link = LinkIndex(entries.data())) {
        const Sectors &run = plan->runs[static_cast<size_t>(*link)];
        plan->extended = Extent{run.first, run.count};
        next = run.first;
    }
    std::unordered_set<uint64_t> taken{0};
    size_t t = 1;
    for (; next; ++t) {
        if (!whole.Holds(*next, 1))
            return Refused("an EBR lies outside the disk");
        if (!plan->extended.Holds(*next, 1))
            return Refused("an EBR lies outside the extended partition");
        if (!taken.insert(*next).second)
            return Refused("an EBR is met twice: the chain loops");
        if (t == tables)
            return Outcome{}; // where the last link leads: no table of this layout
        plan->where[t] = *next;
        const size_t first = t * kEntriesPerTable;
        const std::optional<int> link = LinkIndex(&entries[first]);
        next = link ? std::optional<uint64_t>(plan->runs[first + static_cast<size_t>(*link)].first)
                    : std::nullopt;
    }
    if (t < tables)
        return Refused("a table is placed by no extended entry");
    return Outcome{};
}

// Bytes 446-511 of table t: its four entries and the mark.
Outcome EncodeTable(const std::vector<PARTITION_INFORMATION> &entries, size_t t, const Plan &plan,
                    const Chs &geometry, TableArea *area) {
    const PARTITION_INFORMATION *table = &entries[t * kEntriesPerTable];
    const std::optional<int> link = LinkIndex(table);
    area->fill(0);
    for (int i = 0; i < kEntriesPerTable; ++i) {
        const PARTITION_INFORMATION &e = table[i];
        if (e.PartitionType == PARTITION_ENTRY_UNUSED)
            continue;
        const Sectors &run = plan.runs[t * kEntriesPerTable + static_cast<size_t>(i)];
        const bool is_link = t > 0 && link == i;
        // A link's start was placed as an EBR; its size means nothing.
        if (t > 0 && !is_link && !plan.extended.Holds(run.first, run.count))
            return Refused("an EBR entry lies outside the extended partition");
        // As the parser counts them: MBR entries from the disk's start, an EBR's
        // link from the extended partition's, its other entries from the EBR.
        const uint64_t base = t == 0 ? 0 : (is_link ? plan.extended.first : plan.where[t]);
        if (run.first < base || run.first - base > kMaxField || run.count > kMaxField)
            return Refused("an entry does not fit the fields of its table");
        uint8_t *field = area->data() + kEntrySize * static_cast<size_t>(i);
        field[kBootField] = e.BootIndicator ? kBootFlag : 0;
        field[kTypeField] = e.PartitionType;
        PutChs(field + kChsStartField, run.first, geometry);
        PutChs(field + kChsEndField, run.count ? run.first + run.count - 1 : run.first, geometry);
        PutLe32(field + kStartField, static_cast<uint32_t>(run.first - base));
        PutLe32(field + kSizeField, static_cast<uint32_t>(run.count));
    }
    (*area)[kMarkOffset - kTableOffset] = 0x55;
    (*area)[kMarkOffset - kTableOffset + 1] = 0xAA;
    return Outcome{};
}

// Puts the table area (and, in the MBR, the signature) into a sector as read;
// false when the sector already holds them.
bool Patch(uint8_t *sector, const TableArea &area, bool mbr, DWORD signature) {
    bool changed = std::memcmp(sector + kTableOffset, area.data(), kTableAreaSize) != 0;
    std::memcpy(sector + kTableOffset, area.data(), kTableAreaSize);
    if (mbr && GetLe32(sector + kSignatureOffset) != signature) {
        PutLe32(sector + kSignatureOffset, signature);
        changed = true;
    }
    return changed;
}

bool MarkedForRewrite(const PARTITION_INFORMATION *table) {
    for (int i = 0; i < kEntriesPerTable; ++i)
        if (table[i].RewritePartition)
            return true;
    return false;
}

} // namespace

Outcome Parse(SectorDevice &disk, Layout *layout) {
    layout->signature = 0;
    layout->entries.clear();
    const Extent whole{0, disk.sector_count()};
    std::vector<uint8_t> sector(disk.sector_size());
    if (whole.count == 0) {
        layout->entries.resize(kEntriesPerTable);
        return Outcome{};
    }
    if (const DWORD error = disk.Read(0, sector.data()); error != ERROR_SUCCESS)
        return Outcome{error, "the MBR cannot be read"};
    if (!HasMark(sector.data())) {
        layout->entries.resize(kEntriesPerTable);
        return Outcome{};
    }
    layout->signature = GetLe32(sector.data() + kSignatureOffset);
    std::optional<Extent> extended;
    for (int i = 0; i < kEntriesPerTable; ++i) {
        const RawEntry raw = GetEntry(sector.data(), i);
        if (raw.type == PARTITION_ENTRY_UNUSED) {
            layout->entries.push_back(PARTITION_INFORMATION{});
            continue;
        }
        if (!whole.Holds(raw.start, raw.size))
            return Corrupt("an MBR entry lies outside the disk");
        layout->entries.push_back(InfoOf(raw, 0, disk.sector_size()));
        if (IsExtendedType(raw.type) && !extended)
            extended = Extent{raw.start, raw.size};
    }
    if (extended) {
        const Outcome chain = ParseChain(disk, *extended, sector, layout);
        if (chain.error != ERROR_SUCCESS)
            return chain;
    }
    NumberPartitions(&layout->entries);
    return Outcome{};
}

Outcome Write(SectorDevice &disk, const Chs &geometry, const Layout &layout) {
    const std::vector<PARTITION_INFORMATION> &entries = layout.entries;
    const Extent whole{0, disk.sector_count()};
    if (entries.empty() || entries.size() % kEntriesPerTable != 0)
        return Refused("the entry count is not a non-zero multiple of four");
    if (whole.count == 0)
        return Refused("the disk has no sector for the MBR");
    Plan plan;
    if (const Outcome o = MeasureEntries(entries, disk.sector_size(), whole, &plan);
        o.error != ERROR_SUCCESS)
        return o;
    if (const Outcome o = PlaceTables(entries, whole, &plan); o.error != ERROR_SUCCESS)
        return o;
    // Every table is encoded before the first write.
    const size_t tables = entries.size() / kEntriesPerTable;
    std::vector<TableArea> areas(tables);
    for (size_t t = 0; t < tables; ++t)
        if (const Outcome o = EncodeTable(entries, t, plan, geometry, &areas[t]);
            o.error != ERROR_SUCCESS)
            return o;

    // Another node may have stamped a table sector a moment ago: each sector is
    // read right before it is written, only its table bytes (and the MBR's
    // signature) change, and a sector in which nothing changes is not written.
    std::vector<uint8_t> sector(disk.sector_size());
    for (size_t t = 0; t < tables; ++t) {
        if (!MarkedForRewrite(&entries[t * kEntriesPerTable]))
            continue;
        if (const DWORD error = disk.Read(plan.where[t], sector.data()); error != ERROR_SUCCESS)
            return Outcome{error, "a table sector cannot be read"};
        if (!Patch(sector.data(), areas[t], t == 0, layout.signature))
            continue;
        if (const DWORD error = disk.Write(plan.where[t], sector.data()); error != ERROR_SUCCESS)
            return Outcome{error, "a table sector cannot be written"};
    }
    return Outcome{};
}

} // namespace tobjplat::layout
