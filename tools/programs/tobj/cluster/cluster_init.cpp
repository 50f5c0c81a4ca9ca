// tobj cluster init: the cluster folder that the nodes of a cluster share.
#include <cstdio>
#include <memory>
#include <string>

#include "sharedconfig/cluster_dir.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

// Makes the cluster folder through sharedconfig and reports the outcome as text or JSON.
// AddClusterInit binds the command line to an InitOptions and, once parsing picks this command,
// stores a Command that later runs InitCluster on it. A folder that is already complete counts as
// success, so the command can be repeated.
struct InitOptions {
    std::string dir;
    uint16_t agent_port = sharedconfig::kDefaultAgentPort;
    bool json = false;
};

int InitCluster(const InitOptions &o) {
    const sharedconfig::InitOutcome outcome = sharedconfig::InitCluster(o.dir, o.agent_port);
    if (!outcome.ok) {
        Complain("cannot make the cluster in " + o.dir + ": " + outcome.why);
        return kExitFailed;
    }
    // {"dir", "made"}: "made" false for a complete folder, left as it was.
    if (o.json)
        PrintJson(Json{{"dir", o.dir}, {"made", outcome.changed}});
    else if (outcome.changed)
        std::printf("cluster folder %s made (key, hosts, nodes, cluster.conf)\n", o.dir.c_str());
    else
        std::printf("cluster folder %s is complete; nothing changed\n", o.dir.c_str());
    return kExitOk;
}

} // namespace

void AddClusterInit(CLI::App &make, Command *chosen) {
    // Shared because the parser writes into it and the stored command reads it after this function
    // has returned; the callback's copy keeps it alive.
    auto init = std::make_shared<InitOptions>();
    make.add_option("dir", init->dir, "The cluster folder")->required()->type_name("DIR");
    make.add_option("--agent-port", init->agent_port, "TCP port of the node agents")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    // The range check above rejects port 0 and whatever would not fit the uint16_t.
    make.add_flag("--json", init->json, "Print one JSON object");
    make.callback([chosen, init] {
        *chosen = Command{[init] { return InitCluster(*init); }, false, false};
    });
}

} // namespace tobj
