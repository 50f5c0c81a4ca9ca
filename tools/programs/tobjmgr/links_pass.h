// One regeneration of the node's links by the library, and what the service
// tells of it: a line of its log and its state file.
#pragma once

#include <cstdint>
#include <string>

#include "regenerator.h"
#include "service/service_log.h"

namespace tobjmgr {

// "1 disk", "2 disks".
std::string Counted(uint64_t n, const char *one, const char *many);

// RegenerateSymbolicLinks, and what its inventory held.
PassResult RegenerateNodeLinks();

// "regeneration 3: 2 disks, 5 stamped partitions; answered 4 connections in 12 ms"
std::string ReportLine(const PassReport &report);

// The state file of the service after a pass: regenerations, connections
// answered, and the last pass's number, result and time.
void WritePassState(const std::string &root, const PassReport &report,
                    tobjservice::ServiceLog &log);

} // namespace tobjmgr
