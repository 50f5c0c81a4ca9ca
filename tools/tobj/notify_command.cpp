// tobj notify: one notification pass of the library over the cluster's nodes,
// and what is known of what each node did.
#include <cstdio>
#include <memory>
#include <string>

#include "disk_text.h"
#include "notify_pass.h"
#include "output.h"
#include "tobj.h"

namespace tobj {
namespace {

// Json::array() makes no lines come out as an empty array; a default-built Json would be null, and
// a reader of the report could not loop over it without a check.
Json Strings(const std::vector<std::string> &lines) {
    Json list = Json::array();
    for (const std::string &line : lines)
        list.push_back(CodePoints(line));
    return list;
}

Json StateJson(const LinkManagerState &state) {
    // An unknown state has only the reason beside its flag. A reader must test "known" before it
    // looks for the counters, which are absent here rather than zero.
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
    // A count below zero means that it is not known and becomes null, so a 0 in the output is a
    // real count. In the same way why_not is null once a pass was made, whatever the report holds
    // there.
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
    // An empty "nodes" array alone does not tell a table without nodes from one that could not be
    // had; this field carries the reason in the second case.
    json["nodes_error"] = r.no_nodes.empty() ? Json(nullptr) : Json(r.no_nodes);
    json["node_table_printed"] = Strings(r.table_printed);
    return json;
}

// Words for the LINK_MANAGER column, judged from the states before and after the pass. With 3
// regenerations, 1 link and 2 connections after a pass that regenerated, the cell reads
// "regenerated (regeneration 3 since its start: 1 link, 2 connections served)".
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
    // Without a state from before the pass there is nothing to compare with, so the text says so
    // instead of denying a regeneration. The std::string around the choice is needed because two
    // plain literals cannot be joined with +.
    return std::string(node.before.known ? "no regeneration during the pass"
                                         : "no record before the pass to compare with") +
           " (last: " + record + ")";
}

// The order here must match the cells that PrintText adds for each row. The same list goes to
// AddTableOptions, so a changed name also changes what the table options are given.
const std::vector<std::string> kColumns = {"NODE",      "NAME",          "ADDRESS",     "LOCAL",
                                           "REACHABLE", "COMPUTER_NAME", "LINK_MANAGER"};

void PrintText(const PassReport &r, const TableForm &form) {
    Say(form, PassSummary(r));
    for (const std::string &line : r.other_log)
        Say(form, "the library logged: " + Printable(line));
    if (!r.no_nodes.empty())
        Say(form, "nodes: unknown: " + r.no_nodes);
    // The summary and the reason for missing nodes are out by now, so no table of headings alone
    // follows them.
    if (r.nodes.empty())
        return;
    Table table(kColumns, form);
    size_t reachable = 0;
    for (const NodeReport &n : r.nodes) {
        reachable += n.reachable ? 1 : 0;
        table.Add({std::to_string(n.node), n.name, n.address.empty() ? "unresolved" : n.address,
                   n.local ? "yes" : "", n.reachable ? "yes" : "no", n.computer_name, StateText(n)});
    }
    table.Print();
    // The sign is tested before the cast: an unknown count of -1 would become a huge size_t,
    // differ from every real count and bring up a false note.
    if (r.active >= 0 && static_cast<size_t>(r.active) != reachable)
        Say(form, "note: " + std::to_string(reachable) + " nodes were reachable just before the pass, " +
                      std::to_string(r.active) + " during it");
}

void ShowPrinted(const std::vector<std::string> &lines, const char *what) {
    for (const std::string &line : lines)
        Complain(std::string(what) + " printed: " + Printable(line));
}

int Notify(bool json, const TableForm &form) {
    const PassReport report = NotifyNodes(true);
    // The JSON object already holds the lines printed by both table builds, as
    // "node_table_printed" and "printed". Only the text form has to show them apart, ahead of the
    // report.
    if (json) {
        PrintJson(ReportJson(report));
    } else {
        ShowPrinted(report.table_printed, "the node table's build before the pass");
        ShowPrinted(report.printed, "the pass's node table build");
        PrintText(report, form);
    }
    // The exit code depends only on whether the pass was made. Nodes left unreached, or that did
    // not regenerate, are complained of or shown, yet the command still gives kExitOk.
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

void AddNotifyCommand(CLI::App &app, Command *chosen) {
    // The flag lives on the heap because the parser writes it after this function has returned.
    // The callback only stores the command in *chosen; the pass itself starts when that command is
    // run.
    auto json = std::make_shared<bool>(false);
    CLI::App *cmd = app.add_subcommand(
        "notify", "Tell the link manager of every reachable cluster node to regenerate its links "
                  "(one pass of the library), and say what each node did");
    cmd->add_flag("--json", *json, "Print one JSON object");
    auto form = AddTableOptions(cmd, kColumns);
    cmd->callback(
        [chosen, json, form] { *chosen = Command{[json, form] { return Notify(*json, *form); }}; });
}

} // namespace tobj
