// tobj notify: one notification pass of the library over the cluster's nodes,
// and what is known of what each node did.
#include <cstdio>
#include <memory>
#include <string>

#include "tobj/cluster/notify_pass.h"
#include "tobj/output/disk_text.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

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

Json ReportJson(const PassReport &r) {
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

std::string StateText(const NodeReport &node) {
    if (!node.after.known)
        return "unknown: " + node.after.why;
    const LinkManagerState &s = node.after;
    const auto count = [](DWORD n, const char *what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    const std::string record = "regeneration " + std::to_string(s.regenerations) + " since its start: " +
                               count(s.last_links, "link") + ", " + count(s.last_connections, "connection") +
                               " served";
    if (node.Regenerated())
        return "regenerated (" + record + ")";
    return std::string(node.before.known ? "no regeneration during the pass"
                                         : "no record before the pass to compare with") +
           " (last: " + record + ")";
}

void PrintText(const PassReport &r) {
    std::printf("%s\n", PassSummary(r).c_str());
    for (const std::string &line : r.other_log)
        std::printf("the library logged: %s\n", Printable(line).c_str());
    if (!r.no_nodes.empty())
        std::printf("nodes: unknown: %s\n", r.no_nodes.c_str());
    if (r.nodes.empty())
        return;
    Table table({"NODE", "NAME", "ADDRESS", "LOCAL", "REACHABLE", "COMPUTER NAME", "LINK MANAGER"});
    size_t reachable = 0;
    for (const NodeReport &n : r.nodes) {
        reachable += n.reachable ? 1 : 0;
        table.Add({std::to_string(n.node), Printable(n.name), n.address.empty() ? "unresolved" : n.address,
                   n.local ? "yes" : "", n.reachable ? "yes" : "no", n.computer_name, StateText(n)});
    }
    table.Print();
    if (r.active >= 0 && static_cast<size_t>(r.active) != reachable)
        std::printf("note: %zu nodes were reachable just before the pass, %ld during it\n", reachable,
                    r.active);
}

void ShowPrinted(const std::vector<std::string> &lines, const char *what) {
    for (const std::string &line : lines)
        Complain(std::string(what) + " printed: " + Printable(line));
}

int Notify(bool json) {
    const PassReport report = NotifyNodes(true);
    if (json) {
        PrintJson(ReportJson(report));
    } else {
        ShowPrinted(report.table_printed, "the node table's build before the pass");
        ShowPrinted(report.printed, "the pass's node table build");
        PrintText(report);
    }
    if (report.made()) {
        ComplainOfUnreached(report);
        return kExitOk;
    }
    if (!json)
        Complain("no notification pass was made" +
                 (report.log_path.empty() ? std::string() : " (log: " + report.log_path + ")"));
    return kExitFailed;
}

} // namespace

void AddNotify(CLI::App &cmd, Command *chosen) {
    auto json = std::make_shared<bool>(false);
    cmd.add_flag("--json", *json, "Print one JSON object");
    cmd.callback([chosen, json] { *chosen = Command{[json] { return Notify(*json); }}; });
}

} // namespace tobj
