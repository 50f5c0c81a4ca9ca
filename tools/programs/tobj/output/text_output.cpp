/*
 * Turns scanned disks into the rows of two tables, one for a single disk and one for all slots of
 * several disks. Both build their rows with the same function, whose flag selects the column set,
 * and then hand them to a table that applies the chosen form. The title and the renumber note go
 * out beside the table, on the stream that suits the form.
 */
#include <cstdio>

#include "tobj/output/output.h"

namespace tobj {
namespace {

// No link name is "-" in the aligned form, an empty cell in raw and pairs
// (where "-" would read as a name).
std::vector<std::string> SlotCells(const DISKINFO &disk, DWORD i, bool with_disk,
                                   const TableForm &form) {
    const PARTINFO &s = disk.pSlots[i];
    std::vector<std::string> row;
    // with_disk also drops HIDDEN further down, so both kinds of row have eight cells. Their order
    // must match kInventoryColumns with it and kSlotColumns without it, since the table pairs
    // cells and names by position alone.
    if (with_disk)
        row.push_back(disk.pszDiskName);
    row.insert(row.end(), {std::to_string(i), std::to_string(s.PartitionNumber),
                           std::to_string(s.StartingOffset.QuadPart)});
    if (!with_disk)
        row.push_back(std::to_string(s.HiddenSectors));
    row.insert(row.end(), {std::to_string(s.PartitionLength.QuadPart), s.szDevicePath,
                           s.bValid ? "yes" : "no",
                           s.szLinkName[0]            ? std::string(LinkNameOf(s))
                           : form.raw || form.pairs ? std::string()
                                                    : std::string("-")});
    return row;
}

} // namespace

const std::vector<std::string> kSlotColumns = {"SLOT",   "PART",   "OFFSET",   "HIDDEN",
                                               "LENGTH", "DEVICE", "ELIGIBLE", "LINK"};
const std::vector<std::string> kInventoryColumns = {"DISK",   "SLOT",   "PART",     "OFFSET",
                                                    "LENGTH", "DEVICE", "ELIGIBLE", "LINK"};

void PrintDiskSlots(const DISKINFO &disk, const TableForm &form) {
    char title[256];
    // snprintf cuts a title longer than 255 characters. The plural follows the count: "1 slot",
    // but "0 slots" and "2 slots".
    std::snprintf(title, sizeof title, "%s (disk %d), signature 0x%08x, %u slot%s, %u eligible",
                  disk.pszDiskName, static_cast<int>(disk.nDiskNumber),
                  static_cast<unsigned>(disk.dwSignature), static_cast<unsigned>(disk.nSlots),
                  disk.nSlots == 1 ? "" : "s", static_cast<unsigned>(disk.nValidSlots));
    Say(form, title);
    Table table(kSlotColumns, form);
    for (DWORD i = 0; i < disk.nSlots; ++i)
        table.Add(SlotCells(disk, i, false, form));
    table.Print();
}

void PrintInventory(const std::vector<const DISKINFO *> &disks, const TableForm &form) {
    Table table(kInventoryColumns, form);
    // Rows keep the order of the disks given, then slot order; a disk without slots adds none.
    for (const DISKINFO *d : disks)
        for (DWORD i = 0; i < d->nSlots; ++i)
            table.Add(SlotCells(*d, i, true, form));
    table.Print();
}

void PrintRenumberNote(const DISKINFO &disk, const TableForm &form) {
    // A disk with usable numbers gets no line at all, so callers need not test the flag first.
    if (disk.bRenumber)
        Say(form, std::string(disk.pszDiskName) +
                      ": partition numbers unusable; 'tobj renumber' renumbers them");
}

} // namespace tobj
