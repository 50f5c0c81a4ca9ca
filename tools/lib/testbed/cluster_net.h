// Host-side pieces of namespaced clusters (testbed/cluster.h): the shared
// unreachable route, the processes inside a namespace, and the removal of what
// crashed test runs left behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "testbed/process.h"

namespace testbed::net {

// The range of the nodes' addresses, unreachable from the host namespace while
// any namespaced cluster holds it.
inline constexpr const char *kNodeRange = "198.18.0.0/15";

// Runs a program (its name found by FindProgram) with `input` on its standard
// input and gives its run; *why is set to the command line, its exit code and
// its output when it fails.
bool Run(const std::vector<std::string> &argv, std::string *why, ProgramRun *run = nullptr,
         const std::string &input = "");

// The route is shared: each cluster registers as a holder (a file named by its
// prefix in /run/tobjkit that holds the pid of its maker, under a lock); the
// first adds the route, the last removes it again (only when one of them added
// it). A holder counts while its maker lives or a namespace whose name starts
// with the holder's name exists (a cluster that outlives its maker).
bool HoldRoute(const std::string &holder, std::string *why);
void ReleaseRoute(const std::string &holder);
bool RouteExists();
// The holders of the route that count.
std::vector<std::string> RouteHolders();
// Whether the route stands with no holder that counts, both read under the
// holders' lock, so a cluster being made meanwhile can't make it seem so.
bool RouteWithoutHolder();

// The pids of the processes in the namespaces `names` (one look at /proc).
std::vector<pid_t> NamespacePids(const std::vector<std::string> &names);
// Ends the processes in the namespaces `names` (see EndProcesses of record.h).
void EndNamespaceProcesses(const std::vector<std::string> &names);
// Removes those of the namespaces `names` that exist, ending what still runs
// in them first, in one run of ip: the kernel then frees their devices (the
// nodes' ends of the veth pairs, and so the host's ends too) in one go.
void RemoveNamespaces(const std::vector<std::string> &names);
// Removes those of the links `names` (in that order) that exist: those whose
// peer was in a removed namespace are waited for (bounded) as they go along
// with it, the others deleted in one run of ip.
void RemoveLinks(const std::vector<std::string> &names);

// "tk<pid>x<n>": the prefix of the names of test cluster n of this process.
std::string Prefix(unsigned n);
// Removes namespaces (with their processes), links and route holders of test
// runs (names made by Prefix) whose pid is gone.
void RemoveLeftovers();

// The names of the host's namespaces and links that start with `prefix`.
std::vector<std::string> NamespacesWith(const std::string &prefix);
std::vector<std::string> LinksWith(const std::string &prefix);
bool NamespaceExists(const std::string &name);
bool LinkExists(const std::string &name);

// Removes the /dev/shm files and folders of libqb that the Corosync of `pid`
// left: its own, and the rings of the clients connected when it ended.
void RemoveQbFiles(pid_t pid);

} // namespace testbed::net
