// The disk guard as tobj's writing commands take it (diskguard/disk_guard.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "diskguard/disk_guard.h"

namespace tobj {

// The node's disk guard for `command`, waited for at most `limit`, with a line
// on standard error when it takes longer than a second (and every five seconds
// after); null after a complaint that ends with `outcome` when it can't be had.
std::unique_ptr<diskguard::Guard> TakeDiskGuard(const std::string &command,
                                                std::chrono::seconds limit = diskguard::kDefaultWait,
                                                const std::string &outcome = "nothing was written");

} // namespace tobj
