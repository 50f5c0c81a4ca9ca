// The demo's shared disks: two images laid out by `tobj disk create`, each
// with raw logical drives and one drive formatted with a file system, added to
// every node of the cluster under a number of that node's own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "testbed/cluster.h"

namespace tobj {

// Raw logical drives in front of the formatted one, on each disk.
inline constexpr unsigned kDemoRawDrives = 4;
inline constexpr size_t kDemoDisks = 2;

struct DemoDisks {
    std::vector<std::string> paths; // in the cluster folder, disk k at k
    std::string formatter;          // what formatted the last drive of each
    std::string file_system;        // "NTFS" or "FAT"
};

// Writes the images into the cluster folder and adds them to every node, disk
// k of node i as number Cluster::SharedDiskNumber(i, k) (through a loop device
// of the node's own where the cluster uses them). False with *why.
bool MakeDemoDisks(testbed::Cluster &cluster, DemoDisks *disks, std::string *why);

} // namespace tobj
