// A TCP port for the agents of loopback nodes, so that their cluster meets no
// other on the same loopback addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testbed {

// A port that was free on every one of `addresses` (dotted IPv4) a moment
// ago, outside the system's range of ephemeral ports; 0 when none was found in
// a bounded number of tries.
uint16_t FreePortOn(const std::vector<std::string> &addresses);

} // namespace testbed
