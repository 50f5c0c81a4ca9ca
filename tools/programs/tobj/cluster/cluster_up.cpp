// tobj cluster up|exec|down: a cluster of namespaced nodes on this host, made
// by the cluster builder, kept running after tobj exits, used node by node and
// torn down again by what its record says it made.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "tobj/cluster/cluster_up.h"

#include "testbed/cluster.h"
#include "testbed/cluster_net.h"
#include "testbed/each_node.h"
#include "testbed/free_port.h"
#include "testbed/record.h"
#include "tobj/output/output.h"
#include "tobj/services/service_process.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

using testbed::Cluster;

// Makes a cluster of nodes on this host, runs tobj on one of them and tears the cluster down, each
// in a separate tobj process. What joins the three is the record in the cluster's folder: Up has
// the cluster write it, Exec looks up a node's root and namespace in it, and Down removes what it
// lists. Up starts the cluster, then the services of the nodes, then boots them, and a failure or
// a noted signal at any step tears down what was made. The functions outside the unnamed
// namespaces are the steps that other commands share.
struct UpOptions {
    int nodes = 3;
    std::string dir;
    bool loopback = false;
    bool json = false;
    std::shared_ptr<TableForm> form;
};

const std::vector<std::string> kNodeColumns = {"NODE", "NAME", "ADDRESS", "NAMESPACE", "ROOT"};

struct ExecOptions {
    std::string dir;
    unsigned node = 0;
    std::vector<std::string> args;
};

// Starts `program` on node i with `tobj ARGS...` and adopts the process that
// its pid file names, so that `down` ends it.
bool StartAdopted(Cluster &cluster, size_t i, const std::vector<std::string> &args, const std::string &program,
                  std::string *why) {
    // The command has to succeed before the pid is looked up, since the lookup finds the process
    // that it started.
    if (!cluster.TobjOk(i, args, why))
        return false;
    const pid_t pid = FindService(cluster.node(i).root, program).pid;
    // A start that reports success but leaves no running process is a failure here, as there would
    // be nothing to adopt.
    if (pid <= 0) {
        *why = program + " of " + cluster.node(i).name + " started, but no running " + program + " is found";
        return false;
    }
    cluster.Adopt(i, pid, program);
    return true;
}

// Node i's disk number for `image`, with the loop device it has it through.
std::string DiskOfNode(const Cluster &cluster, size_t i, const std::string &image) {
    // A node that has the image file itself gives just "1", one that has it through a loop device
    // gives "1 (/dev/loop0)", and one without the disk gives "-".
    for (const testbed::NodeDisk &d : cluster.node(i).disks)
        if (d.image == image)
            return std::to_string(d.number) + (d.path == image ? "" : " (" + d.path + ")");
    return "-";
}

// {"dir", "cluster_dir", "namespaced", "formation_ms" (null without Corosync),
// "nodes": [{"node", "name", "address", "namespace" (null on loopback), "root",
// "disks": [{"image", "disk_number", "path"}]}]}; "path" is the loop device
// (or the image) the node has the shared disk through.
void PrintMadeJson(const Cluster &cluster, const std::string &dir) {
    Json nodes = Json::array();
    for (const testbed::ClusterNode &n : cluster.nodes()) {
        Json disks = Json::array();
        for (const testbed::NodeDisk &d : n.disks)
            disks.push_back(Json{{"image", d.image}, {"disk_number", d.number}, {"path", d.path}});
        nodes.push_back(Json{{"node", n.id},
                             {"name", n.name},
                             {"address", n.address},
                             {"namespace", n.netns.empty() ? Json(nullptr) : Json(n.netns)},
                             {"root", n.root},
                             {"disks", disks}});
    }
    PrintJson(Json{{"dir", dir},
                   {"cluster_dir", cluster.dir()},
                   {"namespaced", cluster.UsesNamespaces()},
                   {"formation_ms", cluster.formation().count() > 0
                                        ? Json(static_cast<int64_t>(cluster.formation().count()))
                                        : Json(nullptr)},
                   {"nodes", nodes}});
}

void PrintMade(const Cluster &cluster, const std::string &dir, const TableForm &form) {
    char line[512];
    std::snprintf(line, sizeof line, "cluster of %zu nodes up; its files are in %s (cluster folder %s)",
                  cluster.nodes().size(), dir.c_str(), cluster.dir().c_str());
    Say(form, line);
    Table nodes(kNodeColumns, form);
    for (const testbed::ClusterNode &n : cluster.nodes())
        nodes.Add({std::to_string(n.id), n.name, n.address, n.netns, n.root});
    nodes.Print();
    // A formation time of zero means that there was no Corosync membership to wait for, so the
    // line is left out. The count is in milliseconds: 2500 prints as 2.5 s.
    if (cluster.formation().count() > 0) {
        std::snprintf(line, sizeof line, "Corosync membership of all %zu nodes formed in %.1f s",
                      cluster.nodes().size(), static_cast<double>(cluster.formation().count()) / 1000);
        Say(form, line);
    }
    const std::vector<std::string> disks = cluster.SharedDiskPaths();
    Say(form, std::string("shared disks (disk number on node1, node2, ...") +
                  (cluster.UsesLoopDevices() ? ", each through a loop device of the node's own" : "") +
                  "):");
    // One line per shared disk, with the nodes' numbers in node order, since each node may know
    // the same disk by another number.
    for (size_t k = 0; k < disks.size(); ++k) {
        std::string numbers;
        for (size_t i = 0; i < cluster.nodes().size(); ++i)
            numbers += (i ? ", " : "") + DiskOfNode(cluster, i, disks[k]);
        Say(form, "  " + disks[k] + ": " + numbers);
    }
    Say(form, std::string("each node runs ") +
                  (cluster.UsesNamespaces() ? "Corosync, tobjnode and tobjmgr"
                                            : "tobjnode and tobjmgr, with the static node list as its membership") +
                  "; the processes keep running.\n"
                  "run tobj on a node:  tobj cluster exec --dir " + dir + " 1 -- list\n"
                  "tear it all down:    tobj cluster down --dir " + dir);
}

int Up(const UpOptions &o) {
    // These checks run before the Cluster exists, so a refusal leaves nothing to remove.
    if (!o.loopback && geteuid() != 0) {
        Complain("cluster up needs root: it makes network namespaces, links and a route "
                 "(run it as root, or give --loopback)");
        return kExitFailed;
    }
    if (const std::string missing = Cluster::NamespacesUnavailable(true); !o.loopback && !missing.empty()) {
        Complain("cluster up: " + missing + " (--loopback needs none of it)");
        return kExitFailed;
    }
    Cluster::Options options;
    options.mode = o.loopback ? Cluster::Mode::Loopback : Cluster::Mode::Namespaced;
    options.nodes = o.nodes;
    options.tobj = SelfPath();
    // Never a name of the test kit's ("tk<pid>x"), whose leftovers are removed
    // once their pid is gone; the "x" ends the pid, so no prefix is another's start.
    options.prefix = "tu" + std::to_string(getpid()) + "x";
    options.folder = o.dir;
    options.record_file = kClusterRecordFile;
    options.shared_disks = SharedDisks();
    options.interrupted = [] { return Interrupted(); };
    // A cluster outlives the tobj that made it, so once the system hands out the same pid again,
    // the prefix may still be in use by a running cluster. Loopback nodes have no namespaces or
    // links, so there is nothing to clash with.
    if (!o.loopback && (!testbed::net::NamespacesWith(options.prefix).empty() ||
                        !testbed::net::LinksWith(options.prefix).empty())) {
        Complain("cluster up: namespaces or links named " + options.prefix +
                 "... exist already (an earlier cluster of a process with this pid); try again");
        return kExitFailed;
    }
    // An interrupted up is a failed one: what it made is removed.
    CatchInterrupts();
    Cluster cluster(options);
    std::string why;
    const size_t count = static_cast<size_t>(o.nodes);
    // The && chain stops at the first step that fails, and that step's reason stays in why. On
    // loopback the agent port is set before any service starts, so that the agents find it in the
    // registry. The services of all nodes must be up before the first node boots, hence two passes
    // over the nodes rather than one. Interrupted after each step turns a noted signal into a
    // failure.
    const bool up =
        cluster.Start(&why) && !Interrupted(&why) && (!o.loopback || SetAgentPort(cluster, &why)) &&
        testbed::ForEachNode(count, [&](size_t i, std::string *failed) {
            return StartServices(cluster, i, failed) && !Interrupted(failed);
        }, &why) &&
        testbed::ForEachNode(count, [&](size_t i, std::string *failed) {
            return BootNode(cluster, i, failed) && !Interrupted(failed);
        }, &why);
    if (!up) {
        // Read before TearDown, which can shorten the record: "torn down" is said only if
        // something had been made. The entries are looked at again afterwards to see whether files
        // stayed behind.
        const bool made = !cluster.record().entries().empty();
        cluster.TearDown(true);
        // The files are left for a look; their record tells `down` what they are.
        cluster.Keep();
        const bool files = !cluster.record().entries().empty();
        Complain("cluster up: " + OneLine(why) + (made ? "; torn down" : "") +
                 (files ? " (its files stay for a look: 'tobj cluster down --dir " + o.dir +
                              "' removes them)"
                        : ""));
        return kExitFailed;
    }
    // From here the nodes run on without this process, and the record is what a later 'down' ends
    // them by.
    cluster.Keep();
    if (o.json)
        PrintMadeJson(cluster, cluster.folder());
    else
        PrintMade(cluster, cluster.folder(), *o.form);
    return kExitOk;
}

// The record in DIR; false (with the complaint made) when it can't be read.
bool LoadRecord(const std::string &dir, testbed::Record *record, bool *absent) {
    std::string why;
    // A missing record is not a failure of Load: it returns true with *absent set, and each caller
    // decides what that means. Exec refuses, Down has nothing to do.
    if (!record->Load(dir + "/" + kClusterRecordFile, absent, &why)) {
        Complain(why);
        return false;
    }
    return true;
}

// Runs tobj on a node by replacing this process with it, so the caller gets the exit code and
// output of that tobj directly. On success it doesn't return.
int Exec(const ExecOptions &o) {
    testbed::Record record;
    bool absent = false;
    if (!LoadRecord(o.dir, &record, &absent))
        return kExitFailed;
    if (absent) {
        Complain("no cluster in " + o.dir + " (no " + kClusterRecordFile + "; make one with 'tobj cluster up --dir " +
                 o.dir + "')");
        return kExitFailed;
    }
    // Kept in a local variable because node points into it until the execv.
    const std::vector<testbed::RecordedNode> nodes = record.nodes();
    const testbed::RecordedNode *node = nullptr;
    for (const testbed::RecordedNode &n : nodes)
        if (n.id == o.node)
            node = &n;
    if (node == nullptr) {
        Complain("no node " + std::to_string(o.node) + " in " + o.dir + " (its nodes are 1 to " +
                 std::to_string(nodes.size()) + ")");
        return kExitUsage;
    }
    // Tested before the root check, so that a cluster already torn down is reported as gone
    // instead of asking for root. Loopback nodes have an empty netns and skip both checks.
    if (!node->netns.empty() && !testbed::net::NamespaceExists(node->netns)) {
        Complain(node->name + "'s namespace " + node->netns + " is gone (the cluster was torn down?)");
        return kExitFailed;
    }
    if (!node->netns.empty() && geteuid() != 0) {
        Complain("cluster exec needs root: it enters the node's network namespace");
        return kExitFailed;
    }
    // For the arguments "list", a namespaced node gets "ip netns exec NETNS tobj list" and a
    // loopback node just "tobj list", with ip and tobj as found by FindProgram and SelfPath.
    std::vector<std::string> args;
    if (!node->netns.empty())
        args = {testbed::FindProgram("ip"), "netns", "exec", node->netns};
    args.push_back(SelfPath());
    args.insert(args.end(), o.args.begin(), o.args.end());
    // The pointers lead into the strings of args, so args must not change from here on. execv
    // needs the closing null pointer to find the end.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Selects the node's own root for the new tobj; execv passes the environment on, and an
    // inherited value is overwritten.
    setenv("TOBJ_MACHINE", node->root.c_str(), 1);
    // execv discards this process's memory, and output still buffered in stdio would be lost with
    // it.
    std::fflush(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv failed, so errno is still its error.
    Complain("cannot run " + args[0] + ": " + std::strerror(errno));
    return kExitFailed;
}

// Removes what the record lists, then checks the host for namespaces, links and loop devices that
// are still there. The first one found makes the command fail.
int Down(const std::string &dir) {
    testbed::Record record;
    bool absent = false;
    if (!LoadRecord(dir, &record, &absent))
        return kExitFailed;
    // Success, so that a script can call 'down' without knowing whether a cluster was ever made.
    if (absent) {
        std::printf("nothing recorded in %s: nothing to tear down\n", dir.c_str());
        return kExitOk;
    }
    // Root is asked for only when the record lists things of the host itself; a cluster without
    // them can be torn down by an ordinary user.
    if (record.HoldsHostThings() && geteuid() != 0) {
        Complain("cluster down needs root: it removes network namespaces, links and a route, and "
                 "detaches loop devices");
        return kExitFailed;
    }
    // Counted before Remove, so the summary gives the numbers that the record listed. Each
    // comparison adds 1 or 0.
    size_t processes = 0, namespaces = 0, links = 0, loops = 0, files = 0;
    for (const testbed::Record::Entry &e : record.entries()) {
        processes += e.kind == "process";
        namespaces += e.kind == "netns";
        links += e.kind == "link";
        loops += e.kind == "loop";
        files += e.kind == "file";
    }
    // A copy, so that the checks below see every entry whatever Remove leaves in the record.
    const std::vector<testbed::Record::Entry> made = record.entries();
    record.Remove(false);
    for (const testbed::Record::Entry &e : made) {
        if ((e.kind == "netns" && testbed::net::NamespaceExists(e.value)) ||
            (e.kind == "link" && testbed::net::LinkExists(e.value))) {
            Complain("cluster down: " + e.kind + " " + e.value + " is still there");
            return kExitFailed;
        }
        // Checked with the whole entry, image included, and not by the device path alone, because
        // the kernel can give a freed loop device to another image.
        if (e.kind == "loop" && testbed::OverItsImage(e)) {
            Complain("cluster down: loop device " + e.value + " is still attached to " + e.image +
                     " (a process holds it open; the kernel detaches it when the last one closes it)");
            return kExitFailed;
        }
    }
    std::printf("torn down: %zu processes ended, %zu namespaces and %zu links removed, %zu loop devices "
                "detached, %zu files removed\n",
                processes, namespaces, links, loops, files);
    return kExitOk;
}

} // namespace

std::vector<testbed::SharedDisk> SharedDisks() {
    using diskimage::Logical;
    const uint32_t sectors = 4096; // 2 MiB a drive
    return {
        {"shared1.img",
         {Logical{6, sectors, {}, false, "data1"}, Logical{6, sectors, {}, false, "data2"},
          Logical{6, sectors}, Logical{6, sectors}}},
        {"shared2.img",
         {Logical{6, sectors, {}, false, "logs1"}, Logical{6, sectors}, Logical{6, sectors}}},
    };
}

bool SetAgentPort(const Cluster &cluster, std::string *why) {
    std::vector<std::string> addresses;
    for (const testbed::ClusterNode &node : cluster.nodes())
        addresses.push_back(node.address);
    // One port for all nodes, so it has to be free on every address at once; 0 means that none was
    // found.
    const unsigned port = testbed::FreePortOn(addresses);
    if (port == 0) {
        *why = "no port is free on every node's loopback address for the agents";
        return false;
    }
    return testbed::ForEachNode(cluster.nodes().size(), [&](size_t i, std::string *failed) {
        // Written through each node's own tobj into that node's registry, so the cluster must have
        // started, and the agents must not have.
        return cluster.TobjOk(i, {"reg", "set", "--type", "dword", "HKLM\\SOFTWARE\\tobjplat\\Network", "AgentPort",
                                  std::to_string(port)},
                              failed);
    }, why);
}

bool StartAgent(Cluster &cluster, size_t i, std::string *why) {
    return StartAdopted(cluster, i, {"node", "start"}, "tobjnode", why);
}

bool StartLinkManager(Cluster &cluster, size_t i, std::string *why) {
    return StartAdopted(cluster, i, {"mgr", "start"}, "tobjmgr", why);
}

// Another service of a node is one more Start here.
bool StartServices(Cluster &cluster, size_t i, std::string *why) {
    // The link manager is started only once the agent runs and has been adopted.
    return StartAgent(cluster, i, why) && StartLinkManager(cluster, i, why);
}

bool BootNode(const Cluster &cluster, size_t i, std::string *why) {
    // The links are made again only after a boot that succeeded.
    return cluster.TobjOk(i, {"machine", "boot"}, why) && cluster.TobjOk(i, {"regen"}, why);
}

namespace {
// A signal handler may portably write only a flag of this type, and volatile makes the loops of
// steps read it anew. Nothing sets it back to 0, so one signal fails every later check too.
volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void OnInterrupt(int) { g_interrupted = 1; }
} // namespace

void CatchInterrupts() {
    // Zeroed, so sa_flags lacks SA_RESTART: a system call that blocks when the signal comes can
    // return with EINTR instead of being resumed.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
}

bool Interrupted(std::string *why) {
    // *why is left alone when no signal came, so a reason already in it survives the call.
    if (g_interrupted && why != nullptr)
        *why = "interrupted";
    return g_interrupted != 0;
}

std::string SelfPath() {
    // With the error code given, a failed read yields an empty string instead of an exception.
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

std::string OneLine(const std::string &why) {
    std::string line;
    // Line breaks become spaces, which also lets the loop below trim the newline that command
    // output tends to end with.
    for (const char c : why)
        line += c == '\n' ? ' ' : c;
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    // Cut after trimming: a reason of 700 bytes comes out as its first 600 and "...", 603 in all.
    return line.size() > 600 ? line.substr(0, 600) + "..." : line;
}

void AddClusterUp(CLI::App &up_cmd, Command *chosen) {
    // Shared with the callback and the stored command, which use it after this function has
    // returned; the same holds for exec and down below.
    auto up = std::make_shared<UpOptions>();
    up_cmd.add_option("--nodes", up->nodes, "How many nodes")
        ->capture_default_str()
        ->check(CLI::Range(1, kMaxClusterNodes));
    up_cmd.add_option("--dir", up->dir, "A new or empty folder for its files and its record")
        ->required()
        ->type_name("DIR");
    up_cmd.add_flag("--loopback", up->loopback,
                    "Nodes on loopback addresses with the static node list and the image files as their "
                    "disks: no namespace, no Corosync, no root");
    up_cmd.add_flag("--json", up->json, "Print one JSON object");
    // The same columns that PrintMade builds its table from. Up reads the form only for text
    // output.
    up->form = AddTableOptions(&up_cmd, kNodeColumns);
    up_cmd.callback([chosen, up] { *chosen = Command{[up] { return Up(*up); }, false, false}; });
}

void AddClusterExec(CLI::App &exec_cmd, Command *chosen) {
    auto exec = std::make_shared<ExecOptions>();
    exec_cmd.add_option("--dir", exec->dir, "The folder given to 'up'")->required()->type_name("DIR");
    exec_cmd.add_option("node", exec->node, "The node, 1 to N")->required()->type_name("NODE");
    // The -- keeps options meant for the node's tobj, such as --json, from being taken as options
    // of this command.
    exec_cmd.add_option("args", exec->args, "tobj's arguments, after --")->required()->type_name("ARGS");
    exec_cmd.callback(
        [chosen, exec] { *chosen = Command{[exec] { return Exec(*exec); }, false, false}; });
}

void AddClusterDown(CLI::App &down_cmd, Command *chosen) {
    auto down = std::make_shared<std::string>();
    down_cmd.add_option("--dir", *down, "The folder given to 'up'")->required()->type_name("DIR");
    down_cmd.callback(
        [chosen, down] { *chosen = Command{[down] { return Down(*down); }, false, false}; });
}

} // namespace tobj
