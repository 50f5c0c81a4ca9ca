// A service's files under the machine root: its single-instance lock, and the
// run files by which `tobj` finds it (pid, endpoint, state). Each run file is
// written whole, by a rename, so a reader never sees half of one.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tobjservice {

std::string PidFilePath(const std::string &root, const std::string &program);      // run/<program>.pid
std::string EndpointFilePath(const std::string &root, const std::string &program); // run/<program>.endpoint
std::string StateFilePath(const std::string &root, const std::string &program);    // run/<program>.state
std::string LockFilePath(const std::string &root, const std::string &program);     // run/<program>.lock

// Writes `text` to `path` through a temporary file renamed into place.
bool WriteWhole(const std::string &path, const std::string &text, std::string *why);

// Takes the service's lock of the node for the life of the process; fails when
// another process of `program` holds it (its pid in *why when its pid file
// says).
bool LockService(const std::string &root, const std::string &program, int *lock_fd,
                 std::string *why);

// Writes the endpoint file (what the service serves, one line) and then the
// pid file of this process.
bool WriteRunFiles(const std::string &root, const std::string &program, const std::string &endpoint,
                   std::string *why);
// The state file: what a running service tells of itself, one "KEY VALUE" line
// each (a key is one word; a value is the rest of its line).
using StateValues = std::vector<std::pair<std::string, std::string>>;
bool WriteState(const std::string &root, const std::string &program, const StateValues &values,
                std::string *why);
// What the state file holds now; empty when there is none.
StateValues ReadState(const std::string &root, const std::string &program);

// Removes the run files, whoever they belong to.
void RemoveRunFiles(const std::string &root, const std::string &program);
// Removes them only while the pid file still names `pid`.
void RemoveRunFilesOf(const std::string &root, const std::string &program, long pid);

} // namespace tobjservice
