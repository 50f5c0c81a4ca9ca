#include "tobj/cluster/notify_json.h"

#include "tobj/output/disk_text.h"

namespace tobj {
namespace {

Json Strings(const std::vector<std::string> &lines) {
    Json list = Json::array();
    for (const std::string &line : lines)
        list.push_back(CodePoints(line));
    return list;
}

Json StateJson(const LinkManagerState &state) {
    if (!state.known)
        return Json{{"known", false}, {"why", state.why}};
    return Json{{"known", true},
                {"regenerations", state.regenerations},
                {"last_links", state.last_links},
                {"last_connections", state.last_connections}};
}

Json NodeJson(const NodeReport &node) {
    return Json{{"node", node.node},
                {"name", node.name},
                {"address", node.address.empty() ? Json(nullptr) : Json(node.address)},
                {"local", node.local},
                {"reachable", node.reachable},
                {"computer_name", node.computer_name},
                {"regenerated", node.Regenerated()},
                {"link_manager_before", StateJson(node.before)},
                {"link_manager_after", StateJson(node.after)}};
}

} // namespace

Json PassJson(const PassReport &r) {
    Json json = {{"pass_made", r.made()},
                 {"result", r.result},
                 {"why_not", r.made() ? Json(nullptr) : Json(r.why_not)},
                 {"nodes_listed", r.listed >= 0 ? Json(r.listed) : Json(nullptr)},
                 {"nodes_active", r.active >= 0 ? Json(r.active) : Json(nullptr)},
                 {"unreadable_computer_names", Strings(r.unreadable)},
                 {"unreached", Strings(r.unreached)},
                 {"printed", Strings(r.printed)},
                 {"log", Strings(r.log)},
                 {"log_path", r.log_path}};
    Json nodes = Json::array();
    for (const NodeReport &node : r.nodes)
        nodes.push_back(NodeJson(node));
    json["nodes"] = nodes;
    json["nodes_error"] = r.no_nodes.empty() ? Json(nullptr) : Json(r.no_nodes);
    json["node_table_printed"] = Strings(r.table_printed);
    return json;
}

} // namespace tobj
