// What the agent does before it serves, besides what every service of a node
// does (tools/service): its node's settings and key, and the listening socket.
// Each step gives the reason it failed as one line that `tobj node start` shows.
#pragma once

#include <cstdint>
#include <string>

#include "agentwire/key_file.h"

namespace tobjnode {

// The agent's name among the services of a node: its log and run files.
inline constexpr char kProgram[] = "tobjnode";

struct Setup {
    std::string address; // dotted IPv4
    uint16_t port = 0;
    tobjplat::net::KeyFile key;
};

// The node's address and agent port from its registry, and its cluster key,
// which must be readable by its owner only.
bool ReadSetup(const std::string &root, Setup *setup, std::string *why);

// A non-blocking socket listening on address:port.
bool Listen(const std::string &address, uint16_t port, int *fd, std::string *why);

} // namespace tobjnode
