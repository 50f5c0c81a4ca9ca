/*
 * Brings up one node of a host-made cluster by running tobj commands on it through the Cluster
 * object. A service is started by its command, then looked up under the node's root and handed to
 * the cluster by pid. The steps return false with a reason in *why, and a chain stops at its first
 * failure, so that reason is the one the caller sees.
 */
#include "cluster_nodes.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "service_process.h"

namespace tobj {
namespace {

// Starts `program` on node i with `tobj ARGS...` and adopts the process that
// its pid file names.
bool StartAdopted(hostcluster::Cluster &cluster, size_t i, const std::vector<std::string> &args,
                  const std::string &program, std::string *why) {
    // On failure *why already holds the reason that TobjOk gave.
    if (!cluster.TobjOk(i, args, why))
        return false;
    // A start command that succeeds does not prove that the service still runs, so its pid is
    // looked up before it is adopted.
    const pid_t pid = FindService(cluster.node(i).root, program).pid;
    if (pid <= 0) {
        *why = program + " of " + cluster.node(i).name + " started, but no running " + program +
               " is found";
        return false;
    }
    cluster.Adopt(i, pid, program);
    return true;
}

} // namespace

bool StartLinkManager(hostcluster::Cluster &cluster, size_t i, std::string *why) {
    return StartAdopted(cluster, i, {"mgr", "start"}, "tobjmgr", why);
}

bool StartAgent(hostcluster::Cluster &cluster, size_t i, std::string *why) {
    return StartAdopted(cluster, i, {"node", "start"}, "tobjnode", why);
}

// A failed agent start leaves the link manager unstarted.
bool StartNodeServices(hostcluster::Cluster &cluster, size_t i, std::string *why) {
    return StartAgent(cluster, i, why) && StartLinkManager(cluster, i, why);
}

bool BootNode(const hostcluster::Cluster &cluster, size_t i, std::string *why) {
    return cluster.TobjOk(i, {"machine", "boot"}, why) && cluster.TobjOk(i, {"regen"}, why);
}

// With the error code overload a failed read gives an empty string instead of an exception.
std::string SelfPath() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// Newlines become spaces, and only trailing spaces are cut: "a\nb\n" becomes "a b". Text over 600
// bytes keeps its first 600 and gains "...", so the result is at most 603 bytes long.
std::string OneLine(const std::string &why) {
    std::string line;
    for (const char c : why)
        line += c == '\n' ? ' ' : c;
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line.size() > 600 ? line.substr(0, 600) + "..." : line;
}

} // namespace tobj
