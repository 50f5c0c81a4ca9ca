// Output of inventory records: one JSON object per disk, and text tables.
#pragma once

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tobj/output/table.h"
#include "tobjlib.h"

namespace tobj {

class JsonStream;

// Keys keep the order in which they are documented.
using Json = nlohmann::ordered_json;

// The bytes of a slot's link name, read within its field.
inline std::string_view LinkNameOf(const PARTINFO &slot) {
    return std::string_view(slot.szLinkName, strnlen(slot.szLinkName, sizeof slot.szLinkName));
}

// {"disk", "disk_number", "signature", "renumber", "slots": [{"slot", "eligible",
// "linked", "link_name", "partition_number", "starting_offset", "hidden_sectors",
// "length", "device_path"}]}. "renumber": the disk's partition numbers are
// unusable (`tobj renumber` mends them). The link name's bytes are code points
// (CodePoints), so every name comes out whole and distinct. Written as it is
// made: a node's listing holds thousands of slots.
void WriteDiskJson(JsonStream &out, const DISKINFO &disk);
void PrintJson(const Json &json);

// The slots of one scanned disk (columns kSlotColumns), under a line that
// names the disk.
extern const std::vector<std::string> kSlotColumns;
void PrintDiskSlots(const DISKINFO &disk, const TableForm &form = {});
// A row per slot of every disk (columns kInventoryColumns).
extern const std::vector<std::string> kInventoryColumns;
void PrintInventory(const std::vector<const DISKINFO *> &disks, const TableForm &form);
// For a disk whose numbers are unusable, a line that says so and what mends it.
void PrintRenumberNote(const DISKINFO &disk, const TableForm &form);

} // namespace tobj
