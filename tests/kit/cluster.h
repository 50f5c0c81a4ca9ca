// A cluster of nodes on one host for tests and the demo.
//
// Namespaced: one network namespace per node, joined by a bridge of the
// cluster's own; node i has the address 198.18.0.i/15 on its eth0, lo up, and
// its own Corosync (fast settings, state and /run in the node's root). While any
// such cluster exists, 198.18.0.0/15 is unreachable from the host namespace.
// Needs root and iproute2 (and Corosync for nodes that run it); where the
// machine lacks them, NamespacesUnavailable() says why and tests skip.
//
// Loopback: nodes at 127.0.1.i with the static node list as their membership;
// no namespace, no Corosync.
//
// Either way each node is a machine root made by `tobj cluster init` and
// `tobj machine init --cluster` (names node1, node2 ..., hosts file only).
// Names of namespaces and links hold this process's pid, so concurrent test
// processes never share one; Start removes what an earlier run with a pid that
// is gone left behind. Every process the kit starts is ended by its pid; the
// destructor tears everything down, also when the test failed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "kit/process.h"

namespace kit {

struct ClusterNode {
    unsigned id = 0;     // 1, 2, ... as in the node list
    std::string name;    // node1, node2, ...
    std::string address; // dotted IPv4
    std::string root;    // machine root
    std::string netns;   // namespace (namespaced clusters only)
    pid_t corosync = -1; // the node's running Corosync, -1 when none
};

class Cluster {
public:
    enum class Mode { Namespaced, Loopback };
    struct Options {
        Mode mode = Mode::Loopback;
        int nodes = 3;
        bool corosync = true; // namespaced: start each node's Corosync
        std::chrono::seconds form_limit{30}; // namespaced: for membership
    };

    // Why this machine can't make namespaced clusters (with Corosync when
    // `corosync`); empty when it can.
    static std::string NamespacesUnavailable(bool corosync = true);

    explicit Cluster(Options options);
    ~Cluster();
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    // Sets the cluster up; a namespaced cluster with Corosync waits until every
    // node sees all of them. False with *why (the failing command and its output).
    bool Start(std::string *why);
    // Ends every process, removes the namespaces, links, route and files (the
    // files stay when the test failed, and their place is printed). Idempotent.
    void TearDown();

    const std::vector<ClusterNode> &nodes() const { return nodes_; }
    const ClusterNode &node(size_t i) const { return nodes_.at(i); }
    const std::string &dir() const { return dir_; }       // the cluster folder
    const std::string &bridge() const { return bridge_; } // namespaced only
    // Every name of a namespace or link this cluster makes starts with it.
    const std::string &prefix() const { return prefix_; }

    // Runs argv (argv[0] a path, or a program name found on PATH) on node i:
    // inside its namespace for a namespaced cluster, with TOBJ_MACHINE its root.
    ProgramRun RunOn(size_t i, const std::vector<std::string> &argv,
                     std::chrono::seconds limit = std::chrono::seconds(60)) const;
    // tobj on node i.
    ProgramRun TobjOn(size_t i, const std::vector<std::string> &args) const;

    // Node i's Corosync (namespaced clusters): started, ended with SIGTERM (then
    // SIGKILL after a bound), killed with SIGKILL, each waiting for the process.
    bool StartCorosync(size_t i, std::string *why);
    bool StopCorosync(size_t i, std::string *why);
    bool KillCorosync(size_t i, std::string *why);
    // Node i's Corosync as a member (corosync-quorumtool): how many members it
    // sees, -1 when it does not answer.
    int Members(size_t i) const;
    // Waits until node i sees `count` members, up to `limit`.
    bool WaitForMembers(size_t i, int count, std::chrono::milliseconds limit, std::string *why) const;

private:
    bool StartNamespaces(std::string *why);
    bool MakeNodes(std::string *why);
    bool WriteCorosyncConf(const ClusterNode &node, std::string *why) const;
    bool EndCorosync(size_t i, bool gently, std::string *why);

    Options options_;
    std::string prefix_;
    std::string work_; // the folder of the cluster's files
    std::string dir_;
    std::string bridge_;
    std::vector<ClusterNode> nodes_;
    bool route_held_ = false;
    bool torn_down_ = false;
};

// Full paths of programs the kit runs; "" when not installed.
std::string FindProgram(const std::string &name);

} // namespace kit
