// What the agent does before it serves: its node's settings and key, its
// single-instance lock, the listening socket, its pid file, and the word of
// readiness to whoever started it. Each step gives the reason it failed as one
// line that `tobj node start` shows.
#pragma once

#include <cstdint>
#include <string>

#include "net/key_file.h"

namespace tobjnode {

// Files of the agent under the machine root.
std::string PidFilePath(const std::string &root);      // run/tobjnode.pid
std::string EndpointFilePath(const std::string &root); // run/tobjnode.endpoint
std::string LockFilePath(const std::string &root);     // run/tobjnode.lock
std::string LogFilePath(const std::string &root);      // log/tobjnode.log

struct Setup {
    std::string address; // dotted IPv4
    uint16_t port = 0;
    tobjplat::net::KeyFile key;
};

// The node's address and agent port from its registry, and its cluster key,
// which must be readable by its owner only.
bool ReadSetup(const std::string &root, Setup *setup, std::string *why);

// Takes the node's agent lock for the life of the process; fails when another
// agent holds it.
bool LockNode(const std::string &root, int *lock_fd, std::string *why);

// A non-blocking socket listening on address:port.
bool Listen(const std::string &address, uint16_t port, int *fd, std::string *why);

// Writes the pid and the endpoint files (each whole, by a rename).
bool WriteRunFiles(const std::string &root, const std::string &address, uint16_t port,
                   std::string *why);
// Removes them if the pid file is still this process's.
void RemoveRunFiles(const std::string &root);

} // namespace tobjnode
