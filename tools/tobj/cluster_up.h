// The pieces of `tobj cluster up` that other commands that make a cluster on
// this host (the demo) share with it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "hostcluster/cluster.h"

namespace tobj {

// Two shared disks with several raw logical drives each; a few carry names.
std::vector<hostcluster::SharedDisk> SharedDisks();

// The services of node i, each started and adopted by the cluster so that its
// tear-down ends it. False with *why.
bool StartServices(hostcluster::Cluster &cluster, size_t i, std::string *why);

// What a node does at its start once its services run: the boot, and its links
// made again from the stamps. False with *why.
bool BootNode(const hostcluster::Cluster &cluster, size_t i, std::string *why);

} // namespace tobj
