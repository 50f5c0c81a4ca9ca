#include <algorithm>
#include <cstdio>

#include "tobj/output/disk_text.h"
#include "tobj/output/output.h"

namespace tobj {
namespace {

std::vector<std::string> SlotCells(const DISKINFO &disk, DWORD i, bool with_disk) {
    const PARTINFO &s = disk.pSlots[i];
    std::vector<std::string> row;
    if (with_disk)
        row.push_back(disk.pszDiskName);
    row.insert(row.end(), {std::to_string(i), std::to_string(s.PartitionNumber),
                           std::to_string(s.StartingOffset.QuadPart)});
    if (!with_disk)
        row.push_back(std::to_string(s.HiddenSectors));
    row.insert(row.end(), {std::to_string(s.PartitionLength.QuadPart), s.szDevicePath,
                           s.bValid ? "yes" : "no",
                           s.szLinkName[0] ? Printable(LinkNameOf(s)) : std::string("-")});
    return row;
}

} // namespace

void Table::Print() const {
    std::vector<size_t> widths;
    for (const auto &row : rows_) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto &row : rows_) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size())
                line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        std::printf("%s\n", line.c_str());
    }
}

void PrintDiskSlots(const DISKINFO &disk) {
    std::printf("%s (disk %d), signature 0x%08x, %u slot%s, %u eligible\n", disk.pszDiskName,
                static_cast<int>(disk.nDiskNumber), static_cast<unsigned>(disk.dwSignature),
                static_cast<unsigned>(disk.nSlots), disk.nSlots == 1 ? "" : "s",
                static_cast<unsigned>(disk.nValidSlots));
    Table table({"SLOT", "PART", "OFFSET", "HIDDEN", "LENGTH", "DEVICE", "ELIGIBLE", "LINK"});
    for (DWORD i = 0; i < disk.nSlots; ++i)
        table.Add(SlotCells(disk, i, false));
    table.Print();
}

void PrintInventory(const std::vector<const DISKINFO *> &disks) {
    Table table({"DISK", "SLOT", "PART", "OFFSET", "LENGTH", "DEVICE", "ELIGIBLE", "LINK"});
    for (const DISKINFO *d : disks)
        for (DWORD i = 0; i < d->nSlots; ++i)
            table.Add(SlotCells(*d, i, true));
    table.Print();
}

void PrintRenumberNote(const DISKINFO &disk) {
    if (disk.bRenumber)
        std::printf("%s: partition numbers unusable; 'tobj renumber' renumbers them\n",
                    disk.pszDiskName);
}

} // namespace tobj
