// The "disk" command group: disks made and judged offline, without a node.
#pragma once

#include "tobj.h"

namespace tobj {

void AddDiskCreateCommand(CLI::App &disk, Command *chosen);
void AddDiskCheckCommand(CLI::App &disk, Command *chosen);

} // namespace tobj
