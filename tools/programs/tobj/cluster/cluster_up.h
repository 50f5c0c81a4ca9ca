// The pieces of `tobj cluster up` that other commands that make a cluster on
// this host (the demo) share with it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "testbed/cluster.h"

namespace tobj {

// The record of what a cluster of this host made, in its folder: what
// `cluster exec` and `cluster down` read.
inline constexpr const char *kClusterRecordFile = "cluster.record";
// The most nodes such a cluster has.
inline constexpr int kMaxClusterNodes = testbed::Cluster::kMaxNodes;

// Two shared disks with several raw logical drives each; a few carry names.
std::vector<testbed::SharedDisk> SharedDisks();

// A port free on every node's address, set as each node's agent port (nodes
// on loopback addresses share the host's ports). False with *why.
bool SetAgentPort(const testbed::Cluster &cluster, std::string *why);

// The services of node i, each started and adopted by the cluster so that its
// tear-down ends it: the agent tobjnode, then the link manager tobjmgr. False
// with *why.
bool StartServices(testbed::Cluster &cluster, size_t i, std::string *why);
// Each of them alone.
bool StartAgent(testbed::Cluster &cluster, size_t i, std::string *why);
bool StartLinkManager(testbed::Cluster &cluster, size_t i, std::string *why);

// What a node does at its start once its services run: the boot, and its links
// made again from the stamps. False with *why.
bool BootNode(const testbed::Cluster &cluster, size_t i, std::string *why);

// From now on SIGINT, SIGTERM and SIGHUP are noted instead of ending tobj, so
// that an interrupted set-up tears down what it made: the step under way
// ends, then Interrupted says so.
void CatchInterrupts();
// Whether one came since; then *why (when given) is "interrupted".
bool Interrupted(std::string *why = nullptr);

// This tobj program, which makes and runs the nodes.
std::string SelfPath();
// A reason on one line, bounded: command output and log tails included.
std::string OneLine(const std::string &why);

} // namespace tobj
