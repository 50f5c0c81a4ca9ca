// tobj notify: one notification pass of the library over the cluster's nodes,
// and what is known of what each node did.
#include <cstdio>
#include <memory>
#include <string>

#include "tobj/cluster/notify_json.h"
#include "tobj/cluster/notify_pass.h"
#include "tobj/output/disk_text.h"
#include "tobj/output/output.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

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

const std::vector<std::string> kColumns = {"NODE",      "NAME",          "ADDRESS",     "LOCAL",
                                           "REACHABLE", "COMPUTER_NAME", "LINK_MANAGER"};

void PrintText(const PassReport &r, const TableForm &form) {
    Say(form, PassSummary(r));
    for (const std::string &line : r.other_log)
        Say(form, "the library logged: " + Printable(line));
    if (!r.no_nodes.empty())
        Say(form, "nodes: unknown: " + r.no_nodes);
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
    if (json) {
        PrintJson(PassJson(report));
    } else {
        ShowPrinted(report.table_printed, "the node table's build before the pass");
        ShowPrinted(report.printed, "the pass's node table build");
        PrintText(report, form);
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
    auto form = AddTableOptions(&cmd, kColumns);
    cmd.callback(
        [chosen, json, form] { *chosen = Command{[json, form] { return Notify(*json, *form); }}; });
}

} // namespace tobj
