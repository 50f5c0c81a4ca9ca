// The agent's log is the service log of its node (<root>/log/tobjnode.log).
#pragma once

#include <string>

#include "service/service_log.h"

namespace tobjnode {

using AgentLog = tobjservice::ServiceLog;

// Bytes from a peer as printable text, bounded, for a log line.
std::string Printable(const std::string &text, size_t max = 64);

} // namespace tobjnode
