// The start, stop and status commands of a service program of the node (tobj
// node ..., tobj mgr ...): one implementation, each service saying what it
// serves and what its own options and state are.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tobj/output/output.h"
#include "tobj/services/service_process.h"
#include "tobj/tobj.h"

namespace tobj {

struct ServiceKind {
    std::string program; // "tobjnode": its file name beside tobj, and its run files
    // What it serves, from the words of its endpoint, for a line such as
    // "tobjnode is running (pid 12), listening on 127.0.1.2:7001".
    std::function<std::string(const std::vector<std::string> &endpoint)> serving;
    // JSON fields from the words of its endpoint ("address", "port" ...).
    std::function<void(const std::vector<std::string> &endpoint, Json *fields)> endpoint_fields;
    // For status: JSON fields of what the running service tells of itself (its
    // state file), and their text behind the status line ("; 3 regenerations").
    // Either may be empty.
    std::function<void(const std::string &root, Json *fields)> state_fields;
    std::function<std::string(const Json &fields)> summary;
};

// The start, stop and status verbs of a service, each with --json. Start
// gives the program the options that `arguments` makes of those the caller
// adds to `start` after this call.
void AddServiceStart(CLI::App &start, Command *chosen, std::shared_ptr<const ServiceKind> kind,
                     std::function<std::vector<std::string>()> arguments);
void AddServiceStop(CLI::App &stop, Command *chosen, std::shared_ptr<const ServiceKind> kind);
void AddServiceStatus(CLI::App &status, Command *chosen, std::shared_ptr<const ServiceKind> kind);

} // namespace tobj
