// Host-side pieces of the namespaced clusters of the kit (kit/cluster.h): the
// shared unreachable route, the processes inside a namespace, and the removal of
// what crashed runs left behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "kit/process.h"

namespace kit::net {

// The range of the nodes' addresses, unreachable from the host namespace while
// any namespaced cluster of any test process holds it.
inline constexpr const char *kNodeRange = "198.18.0.0/15";

// Runs a program (its name found by FindProgram) and gives its run; *why is
// set to the command line, its exit code and its output when it fails.
bool Run(const std::vector<std::string> &argv, std::string *why, ProgramRun *run = nullptr);

// The route is shared: each cluster registers as a holder (a file named by its
// prefix in /run/tobjkit, under a lock); the first adds the route, the last
// removes it again (only when the kit added it).
bool HoldRoute(const std::string &holder, std::string *why);
void ReleaseRoute(const std::string &holder);
bool RouteExists();
// The holders of the route whose processes live.
std::vector<std::string> RouteHolders();

// The pids of the processes in namespace `netns`.
std::vector<pid_t> NamespacePids(const std::string &netns);
// Ends these processes (not children of this one): SIGTERM, then SIGKILL for
// those still there after a bound.
void EndProcesses(const std::vector<pid_t> &pids);

// "tk<pid>x<n>": the prefix of the names of cluster n of this process.
std::string Prefix(unsigned n);
// Removes namespaces (with their processes), links and route holders of earlier
// runs whose pid is gone.
void RemoveLeftovers();

// The names of the host's namespaces and links that start with `prefix`.
std::vector<std::string> NamespacesWith(const std::string &prefix);
std::vector<std::string> LinksWith(const std::string &prefix);

// Removes the /dev/shm files of libqb that the Corosync of `pid` left.
void RemoveQbFiles(pid_t pid);

} // namespace kit::net
