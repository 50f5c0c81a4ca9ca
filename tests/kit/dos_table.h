// The node's DOS device table as a test reads it: a name's targets, and every
// name, through QueryDosDeviceA of the node TOBJ_MACHINE names.
#pragma once

#include <string>
#include <vector>

namespace kit {

// The targets of `name`, most recent first; empty when it is not defined.
std::vector<std::string> DosTargets(const std::string &name);

// Every defined name, in the order of the table.
std::vector<std::string> DosNames();

// The targets of `name`, or every name when it is null; empty when the query fails.
std::vector<std::string> DosQuery(const char *name);

} // namespace kit
