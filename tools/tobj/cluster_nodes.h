// The start of the nodes of a cluster made on this host (cluster up, demo):
// each node's services started and adopted by the cluster, so that its
// tear-down ends them by pid, and the node booted as NT boots with its links
// made again from the stamps.
#pragma once

#include <cstddef>
#include <string>

#include "hostcluster/cluster.h"

namespace tobj {

// The agent tobjnode, then the link manager tobjmgr, of node i. False with *why.
bool StartNodeServices(hostcluster::Cluster &cluster, size_t i, std::string *why);
// Each of them alone.
bool StartAgent(hostcluster::Cluster &cluster, size_t i, std::string *why);
bool StartLinkManager(hostcluster::Cluster &cluster, size_t i, std::string *why);
// machine boot, then regen, on node i.
bool BootNode(const hostcluster::Cluster &cluster, size_t i, std::string *why);

// This tobj program, which makes and runs the nodes.
std::string SelfPath();
// A reason on one line, bounded: command output and log tails included.
std::string OneLine(const std::string &why);

} // namespace tobj
