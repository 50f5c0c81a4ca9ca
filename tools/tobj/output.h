// Output of inventory records: one JSON object per disk, and text tables.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tobjlib.h"

namespace tobj {

// Keys keep the order in which they are documented.
using Json = nlohmann::ordered_json;

// {"disk", "disk_number", "signature", "slots": [{"slot", "eligible", "linked",
// "link_name", "partition_number", "starting_offset", "hidden_sectors", "length",
// "device_path"}]}
Json DiskJson(const DISKINFO &disk);
void PrintJson(const Json &json);

// Columns aligned on their widest cell, two blanks apart.
class Table {
public:
    explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void Print() const;

private:
    std::vector<std::vector<std::string>> rows_;
};

// The slots of one scanned disk, under a line that names the disk.
void PrintDiskSlots(const DISKINFO &disk);
// A row per slot of every disk of an inventory.
void PrintInventory(const DISKINFO *first);

} // namespace tobj
