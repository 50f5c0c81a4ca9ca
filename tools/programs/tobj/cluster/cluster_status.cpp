// tobj cluster status: what the cluster manager library reports on this node.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tobj/cluster/cluster_view.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

// Shows the cluster manager's view of the membership, taken once per run by AskClusterManager.
// Status passes that one ClusterView to StatusJson or PrintText, then derives the exit code from
// its ok flag. The JSON form is printed for a failed query too, with the reason under "error",
// while the text form is printed only for a good one. Whether a member is reachable appears only
// in the JSON.
Json StatusJson(const ClusterView &view) {
    Json json = {{"ok", view.ok}, {"cluster_manager", view.library}, {"version", view.version}};
    if (!view.ok)
        json["error"] = view.why;
    json["max_nodes"] = view.max_nodes;
    // An unknown local node is null rather than a number, so the key is there in both cases;
    // "local_error" is added only when a reason is known.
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

// Both the table and its command-line options take this list, and the cells given to Add in
// PrintText follow its order.
const std::vector<std::string> kColumns = {"NODE", "NAME", "ADDRESS", "LOCAL"};

void PrintText(const ClusterView &view, const TableForm &form) {
    Say(form, "cluster manager: " + view.library + " (" + view.version + ")");
    Say(form, view.has_local ? "local node: " + std::to_string(view.local)
                             : "local node: unknown: " + view.no_local);
    Say(form, "members: " + std::to_string(view.members.size()));
    Table table(kColumns, form);
    for (const ClusterMember &m : view.members)
        table.Add({std::to_string(m.node), m.name,
                   m.address.empty() ? "unresolved (" + m.no_address + ")" : m.address,
                   m.local ? "yes" : ""});
    table.Print();
}

int Status(bool json, const TableForm &form) {
    const ClusterView view = AskClusterManager();
    if (json)
        PrintJson(StatusJson(view));
    else if (view.ok)
        PrintText(view, form);
    // Reached in JSON mode as well: a failed query prints its object and then still complains and
    // exits with failure.
    if (!view.ok) {
        Complain("cluster status: " + view.why);
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace

void AddClusterStatus(CLI::App &status, Command *chosen) {
    // Held by shared_ptr since the command runs after this function has returned.
    auto json = std::make_shared<bool>(false);
    status.add_flag("--json", *json,
                    "One JSON object: {\"ok\", \"cluster_manager\", \"version\", \"max_nodes\", "
                    "\"local\", \"members\": [{\"number\", \"name\", \"address\", \"reachable\", "
                    "\"local\"}]}, with \"error\" when not ok");
    auto form = AddTableOptions(&status, kColumns);
    status.callback(
        [chosen, json, form] { *chosen = Command{[json, form] { return Status(*json, *form); }}; });
}

} // namespace tobj
