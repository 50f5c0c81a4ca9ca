// tobj cluster status: what the cluster manager library reports on this node.
#include <cstdio>
#include <memory>

#include "tobj/cluster/cluster_view.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

Json StatusJson(const ClusterView &view) {
    Json json = {{"ok", view.ok}, {"cluster_manager", view.library}, {"version", view.version}};
    if (!view.ok)
        json["error"] = view.why;
    json["max_nodes"] = view.max_nodes;
    json["local"] = view.has_local ? Json(view.local) : Json(nullptr);
    if (!view.has_local && !view.no_local.empty())
        json["local_error"] = view.no_local;
    Json members = Json::array();
    for (const ClusterMember &m : view.members)
        members.push_back({{"number", m.node},
                           {"name", m.name},
                           {"address", m.address.empty() ? Json(nullptr) : Json(m.address)},
                           {"reachable", m.reachable},
                           {"local", m.local}});
    json["members"] = members;
    return json;
}

void PrintText(const ClusterView &view) {
    std::printf("cluster manager: %s (%s)\n", view.library.c_str(), view.version.c_str());
    if (view.has_local)
        std::printf("local node: %u\n", unsigned(view.local));
    else
        std::printf("local node: unknown: %s\n", view.no_local.c_str());
    std::printf("members: %zu\n", view.members.size());
    Table table({"NODE", "NAME", "ADDRESS", "LOCAL"});
    for (const ClusterMember &m : view.members)
        table.Add({std::to_string(m.node), m.name,
                   m.address.empty() ? "unresolved (" + m.no_address + ")" : m.address,
                   m.local ? "yes" : ""});
    table.Print();
}

int Status(bool json) {
    const ClusterView view = AskClusterManager();
    if (json)
        PrintJson(StatusJson(view));
    else if (view.ok)
        PrintText(view);
    if (!view.ok) {
        Complain("cluster status: " + view.why);
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace

void AddClusterStatus(CLI::App &status, Command *chosen) {
    auto json = std::make_shared<bool>(false);
    status.add_flag("--json", *json,
                    "One JSON object: {\"ok\", \"cluster_manager\", \"version\", \"max_nodes\", "
                    "\"local\", \"members\": [{\"number\", \"name\", \"address\", \"reachable\", "
                    "\"local\"}]}, with \"error\" when not ok");
    status.callback([chosen, json] { *chosen = Command{[json] { return Status(*json); }}; });
}

} // namespace tobj
