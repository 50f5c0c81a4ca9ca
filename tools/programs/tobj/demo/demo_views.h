// What the demo reads of each node (its links and its partitions, through tobj
// on that node) and the tables it prints of them.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testbed/cluster.h"

namespace tobj {

// One node as tobj shows it.
struct NodeView {
    std::map<std::string, std::string> links;   // DOS device name -> the target in effect
    std::map<std::string, std::string> letters; // drive letters among them
    std::map<std::pair<int, unsigned>, std::string> paths; // (disk number, slot) -> device path
};

bool ReadNodeView(const testbed::Cluster &cluster, size_t i, NodeView *view, std::string *why);

// A name the demo gives: the shared disk (from 0) and the slot of its partition.
struct DemoName {
    std::string name;
    size_t disk;
    unsigned slot;
};

// The device path of the named partition on node i, by node i's own numbers.
std::string ExpectedPath(const std::vector<NodeView> &views, size_t i, const DemoName &name);
// Whether node i's link of the name reaches the node's path of its partition.
bool Reaches(const std::vector<NodeView> &views, size_t i, const DemoName &name);

// A row per name, a column per node: the device path that the name reaches
// there, and the drive letter that the partition had at boot; "-" where the
// node has no such link yet.
void PrintNameTable(const testbed::Cluster &cluster, const std::vector<DemoName> &names,
                    const std::vector<NodeView> &at_boot, const std::vector<NodeView> &now);
// Per node, the drive letters of its boot that are gone now.
void PrintLettersGone(const testbed::Cluster &cluster, const std::vector<NodeView> &at_boot,
                      const std::vector<NodeView> &now);

} // namespace tobj
