// What the "disk" verbs (disks made and judged offline, without a node) give
// the other verbs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tobj/tobj.h"

namespace tobj {

// What `tobj disk check` reads on `path` (an image or a block device) and
// prints, without the library's log: a command about to destroy the disk shows
// it before it asks.
void PrintDiskReading(const std::string &path, uint32_t sector_size);

// Why `tobj disk check` finds the disk of the scratch node in use not fit for
// the cluster, a line each (its problems, then each logical drive passed
// over); empty when it is fit.
std::vector<std::string> ScratchDiskRefusals();

} // namespace tobj
