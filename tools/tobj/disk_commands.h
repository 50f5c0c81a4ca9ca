// The "disk" command group: disks made and judged offline, without a node.
#pragma once

#include <cstdint>
#include <string>

#include "tobj.h"

namespace tobj {

void AddDiskCreateCommand(CLI::App &disk, Command *chosen);
void AddDiskCheckCommand(CLI::App &disk, Command *chosen);

// What `tobj disk check` reads on `path` (an image or a block device) and
// prints, without the library's log: a command about to destroy the disk shows
// it before it asks.
void PrintDiskReading(const std::string &path, uint32_t sector_size);

} // namespace tobj
