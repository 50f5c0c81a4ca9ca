// A cluster of nodes on one host, for the tests, `tobj cluster up` and the demo.
//
// Namespaced: one network namespace per node, joined by a bridge of the
// cluster's own; node i has the address 198.18.0.i/15 on its eth0, lo up, and
// its own Corosync (fast settings, knet up to 16 nodes and udpu beyond, state
// and /run in the node's root). While any
// such cluster exists, 198.18.0.0/15 is unreachable from the host namespace.
// Needs root and iproute2 (and Corosync for nodes that run it); where the
// machine lacks them, NamespacesUnavailable() says why.
//
// Loopback: nodes at 127.0.1.i with the static node list as their membership;
// no namespace, no Corosync.
//
// Either way each node is a machine root made by `tobj cluster init` and
// `tobj machine init --cluster` (names node1, node2 ..., hosts file only), and
// every shared disk image is a disk of every node, numbered from i - 1 on node
// i (as if node i had i - 1 disks of its own in front), so that no disk has the
// same number on two nodes. A namespaced cluster (where loop devices can be
// attached) gives every node a loop device of its own over each image: one
// host's view of the disk, with a page cache of its own, as separate hosts
// attached to one LUN have; a loopback cluster adds the image files. Names of
// namespaces and links start with the prefix the caller gives. Everything made is noted in a Record (record.h), by
// which it is removed again: by TearDown, or by whoever reads its file later
// when the cluster was kept (Keep) beyond this object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "diskimage/image.h"
#include "testbed/process.h"
#include "testbed/record.h"

namespace testbed {

// A disk that Cluster::AddDisk gave a node.
struct NodeDisk {
    int number = 0;     // PhysicalDrive<number> on the node
    std::string image;  // the image file
    std::string path;   // what the node has: a loop device over the image, or the image
};

struct ClusterNode {
    unsigned id = 0;     // 1, 2, ... as in the node list
    std::string name;    // node1, node2, ...
    std::string address; // dotted IPv4
    std::string root;    // machine root
    std::string netns;   // namespace (namespaced clusters only)
    pid_t corosync = -1; // the node's running Corosync, -1 when none
    std::vector<NodeDisk> disks; // added by Cluster::AddDisk, in that order
};

// A disk image that every node of the cluster has as a disk.
struct SharedDisk {
    std::string file; // in the cluster's folder
    std::vector<diskimage::Logical> drives;
    uint32_t sector_size = 512;
};

class Cluster {
public:
    enum class Mode { Namespaced, Loopback };
    // The most nodes a cluster has (a /24 of addresses holds them with room).
    static constexpr int kMaxNodes = 64;
    struct Options {
        Mode mode = Mode::Loopback;
        int nodes = 3;
        bool corosync = true; // namespaced: start each node's Corosync
        std::chrono::seconds form_limit{30}; // namespaced: for membership
        std::string tobj;   // the tobj program that makes the nodes
        std::string prefix; // of the names of namespaces and links
        // Where the files go: a new folder in TempFolder() when empty; else
        // this folder, made when missing, which must hold nothing yet.
        std::string folder;
        // The name of the record's file in the folder, "" for a record in
        // memory only.
        std::string record_file;
        std::vector<SharedDisk> shared_disks;
        // Asked between the steps of Start and while it waits for membership:
        // once it says true, Start fails with "interrupted".
        std::function<bool()> interrupted;
    };

    // Why this machine can't make namespaced clusters (with Corosync when
    // `corosync`); empty when it can.
    static std::string NamespacesUnavailable(bool corosync = true);

    explicit Cluster(Options options);
    // Tears the cluster down (files too) unless it was kept.
    ~Cluster();
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    // Sets the cluster up; a namespaced cluster with Corosync waits until every
    // node sees all of them. False with *why (the failing command and its output).
    bool Start(std::string *why);
    // Ends every process, removes the namespaces, links, route and, unless
    // `keep_files`, the files (see Record::Remove). Idempotent.
    void TearDown(bool keep_files = false);
    // Leaves the cluster running when this object goes.
    void Keep() { kept_ = true; }

    const std::vector<ClusterNode> &nodes() const { return nodes_; }
    const ClusterNode &node(size_t i) const { return nodes_.at(i); }
    const std::string &folder() const { return folder_; } // where the files are
    const std::string &dir() const { return dir_; }       // the cluster folder
    const std::string &bridge() const { return bridge_; } // namespaced only
    // Every name of a namespace or link this cluster makes starts with it.
    const std::string &prefix() const { return options_.prefix; }
    const Record &record() const { return record_; }
    // The paths of the shared disks, in the order of the options.
    std::vector<std::string> SharedDiskPaths() const;
    // The number of shared disk k (from 0) on node i.
    static int SharedDiskNumber(size_t i, size_t k) { return static_cast<int>(i + k); }
    // From the start of the Corosyncs until every node saw all members (a
    // namespaced cluster with Corosync, once Start succeeded); 0 otherwise.
    std::chrono::milliseconds formation() const { return formation_; }
    // Whether the nodes are in namespaces of their own.
    bool UsesNamespaces() const { return options_.mode == Mode::Namespaced; }
    // Whether the nodes reach their disks through loop devices of their own.
    bool UsesLoopDevices() const { return loop_devices_; }
    // Adds the image file `image` (with sectors of `sector_size` bytes) to node
    // i as disk `number`: through a new loop device over it, recorded as soon
    // as it is attached, when the cluster uses them, else the file itself.
    // False with *why.
    bool AddDisk(size_t i, const std::string &image, int number, uint32_t sector_size, std::string *why);

    // Runs argv (argv[0] a path, or a program name found on PATH) on node i:
    // inside its namespace for a namespaced cluster, with TOBJ_MACHINE its root,
    // and `input` on its standard input.
    ProgramRun RunOn(size_t i, const std::vector<std::string> &argv,
                     std::chrono::seconds limit = std::chrono::seconds(60),
                     const std::string &input = "") const;
    // tobj on node i.
    ProgramRun TobjOn(size_t i, const std::vector<std::string> &args, const std::string &input = "") const;
    // tobj on node i, true when it exits 0; else *why names the run and its output.
    bool TobjOk(size_t i, const std::vector<std::string> &args, std::string *why) const;
    // Notes a process started on node i that this cluster must end (`what` names it).
    void Adopt(size_t i, pid_t pid, const std::string &what);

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
    bool MakeFolder(std::string *why);
    bool StartNamespaces(std::string *why);
    bool MakeNodes(std::string *why);
    bool AddSharedDisks(std::string *why);
    bool WriteCorosyncConf(const ClusterNode &node, std::string *why) const;
    bool EndCorosync(size_t i, bool gently, std::string *why);
    // Whether options_.interrupted says so; then *why is "interrupted".
    bool Interrupted(std::string *why) const;

    Options options_;
    Record record_;
    std::string folder_;
    std::string dir_;
    std::string bridge_;
    std::vector<ClusterNode> nodes_;
    bool loop_devices_ = false;
    bool kept_ = false;
    std::chrono::milliseconds formation_{0};
};

// Full paths of programs the builder runs; "" when not installed.
std::string FindProgram(const std::string &name);

} // namespace testbed
