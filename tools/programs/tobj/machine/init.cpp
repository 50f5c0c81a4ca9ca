// tobj machine init: the node made (or kept) and tobj linked into it; with
// --cluster, joined to a cluster folder (join.cpp).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "sharedconfig/cluster_dir.h"
#include "sharedconfig/node_registry.h"
#include "tobj/machine/init.h"
#include "tobj/output/log_tail.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"
#include "tobjplat/node/machine.h"

namespace tobj {

// Makes the local node and puts a link to the running tobj in it, and registers the command line
// that chooses between that and joining a cluster folder. AddMachineInit only binds options and a
// callback; while the command line is parsed, the callback stores either MakeNode or a call of
// JoinCluster in the caller's Command, which is run later. MakeNode goes strictly in order: root
// length, node, own path, link, then the printed paths. The first step that fails is reported and
// ends it with kExitFailed.
int MakeNode() {
    const std::string root = tobjplat::MachineRoot();
    // Beyond this length a program's path under <root>/bin no longer fits
    // MAX_PATH, and the library could form no log path for it.
    if (root.size() > tobjplat::MaxRootLength()) {
        Complain("cannot make the node at " + root + ": the root has " +
                 std::to_string(root.size()) + " characters; at most " +
                 std::to_string(tobjplat::MaxRootLength()) +
                 " leave room for the program links in <root>/bin within MAX_PATH (" +
                 std::to_string(MAX_PATH) + ")");
        return kExitFailed;
    }
    if (const DWORD error = tobjplat::MachineInit(); error != ERROR_SUCCESS) {
        Complain("cannot make the node at " + root + " (" + ErrorText(error) + ")");
        return kExitFailed;
    }
    // The node names its programs by their links in bin/, so each keeps its log there.
    std::error_code ec;
    // The kernel's link gives the full path of the running binary however tobj was called, by a
    // relative name or through PATH. With ec passed in, a failure is reported below instead of
    // thrown.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        Complain("cannot find the running program: " + ec.message());
        return kExitFailed;
    }
    if (const DWORD error = tobjplat::MachineLinkProgram("tobj", self.string());
        error != ERROR_SUCCESS) {
        Complain("cannot link tobj into the node (" + ErrorText(error) + ")");
        return kExitFailed;
    }
    // Reached only when the node and its link are both in place, so printed paths mean success.
    std::printf("machine root: %s\n", root.c_str());
    std::printf("log of tobj: %s\n", LogPath().c_str());
    return kExitOk;
}

namespace {

// CLI11 takes an empty string from a validator as acceptance and any other text as the error to
// show, so the valid branch returns an empty string.
CLI::Validator NodeNameCheck() {
    return CLI::Validator(
        [](std::string &name) {
            return sharedconfig::ValidNodeName(name)
                       ? std::string()
                       : "not a node name: " + name + " (1 to " +
                             std::to_string(sharedconfig::kMaxNodeNameLength) +
                             " letters, digits or '-')";
        },
        "NAME", "node name");
}

CLI::Validator NodeAddressCheck() {
    return CLI::Validator(
        [](std::string &address) {
            return sharedconfig::ValidNodeAddress(address)
                       ? std::string()
                       : "not a node address: " + address +
                             " (a unicast IPv4 address, dotted decimal a.b.c.d)";
        },
        "A.B.C.D", "address");
}

} // namespace

void AddMachineInit(CLI::App &init, Command *chosen) {
    // CLI11 keeps references to these fields and fills them during the parse, after this function
    // has returned. The callback's copy of the shared pointer keeps them alive until then, and the
    // stored command's copy until it runs.
    auto join = std::make_shared<JoinOptions>();
    // Set before the option is added, because capture_default_str copies the value at the moment
    // it is called, for the help text.
    join->cm_source = sharedconfig::kSourceCorosync;
    CLI::Option *cluster =
        init.add_option("--cluster", join->cluster, "Cluster folder to join (tobj cluster init)")
            ->type_name("DIR");
    init.add_option("--address", join->address, "The node's IPv4 address")
        ->needs(cluster)
        ->check(NodeAddressCheck());
    init.add_option("--name", join->name, "The node's name (its computer name)")
        ->needs(cluster)
        ->check(NodeNameCheck());
    init.add_option("--cm-source", join->cm_source, "Where the cluster manager learns the members")
        ->needs(cluster)
        ->capture_default_str()
        ->check(CLI::IsMember({sharedconfig::kSourceCorosync, sharedconfig::kSourceStatic}));
    init.add_flag("--hosts-only", join->hosts_only,
                  "Resolve host names through the cluster's hosts file only, never by DNS")
        ->needs(cluster);
    // The callback runs inside the parse, so it only records what to do; no node is touched until
    // the whole command line has been accepted.
    init.callback([chosen, join] {
        if (join->cluster.empty()) {
            *chosen = Command{MakeNode, false};
            return;
        }
        // The needs() calls cover one direction, --address or --name without --cluster; this
        // covers the other. The exception is a CLI::ParseError, so main ends with the usage exit
        // code.
        if (join->address.empty() || join->name.empty())
            throw CLI::ValidationError("--cluster", "needs --address and --name");
        *chosen = Command{[join] { return JoinCluster(*join); }, false};
    });
}

} // namespace tobj
