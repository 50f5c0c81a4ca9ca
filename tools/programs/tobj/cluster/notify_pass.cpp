#include "tobj/cluster/notify_pass.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "sharedconfig/node_registry.h"
#include "tobj/cluster/cluster_view.h"
#include "tobj/cluster/printed_lines.h"
#include "tobj/output/log_tail.h"
#include "tobj/tobj.h"
#include "tobjlib.h"
#include "tobjlib_rules.h"

namespace tobj {
namespace {

namespace sc = sharedconfig;

// The messages of MsgEachNode, as it logs them.
constexpr char kNodeCountLine[] = "Number of nodes = %ld, active = %ld";
constexpr char kUnreadablePrefix[] = "Error obtaining computer name from registry on node ";
struct NoPass {
    const char *line;
    const char *why;
};
constexpr NoPass kNoPass[] = {
    {"Error in GetALLCMNodeList",
     "the node table could not be built (the cluster manager library is missing or failed)"},
    {"Error GetALLCMNodeList, no value for allsNum", "the cluster manager lists no node"},
    {"No active nodes found", "no node is reachable (no node agent accepted a share connection)"},
    {"No LocalNode found", "this node is not among the reachable nodes, so no node was notified"},
};

void ReadLog(const LogTail &tail, PassReport *report) {
    report->log = tail.Messages();
    for (const std::string &message : report->log) {
        long listed = 0;
        long active = 0;
        if (std::sscanf(message.c_str(), kNodeCountLine, &listed, &active) == 2) {
            report->listed = listed;
            report->active = active;
            continue;
        }
        if (message.rfind(kUnreadablePrefix, 0) == 0) {
            report->unreadable.push_back(message.substr(sizeof kUnreadablePrefix - 1));
            continue;
        }
        bool known = false;
        for (const NoPass &no : kNoPass)
            if (message == no.line) {
                known = true;
                if (report->why_not.empty())
                    report->why_not = no.why;
            }
        if (!known)
            report->other_log.push_back(message);
    }
    if (!report->made() && report->why_not.empty())
        report->why_not = "the library made no pass and logged no reason" +
                          (tail.path().empty() ? std::string() : " in " + tail.path());
}

// A REG_DWORD of an open key.
LONG ReadNumber(HKEY key, const char *name, DWORD *value) {
    DWORD type = 0;
    DWORD size = sizeof *value;
    const LONG error = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &size);
    if (error == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof *value))
        return ERROR_INVALID_DATA;
    return error;
}

// The link manager's record in the registry of the node at `address`.
LinkManagerState ReadLinkManager(const std::string &address) {
    LinkManagerState state;
    HKEY remote = nullptr;
    const std::string machine = "\\\\" + address;
    LONG error = RegConnectRegistryA(machine.c_str(), HKEY_LOCAL_MACHINE, &remote);
    if (error != ERROR_SUCCESS) {
        state.why = "its registry can't be reached (" + ErrorText(DWORD(error)) + ")";
        return state;
    }
    HKEY key = nullptr;
    error = RegOpenKeyExA(remote, sc::kLinkManagerKey, 0, KEY_READ, &key);
    if (error == ERROR_SUCCESS) {
        error = ReadNumber(key, sc::kRegenerationsValue, &state.regenerations);
        if (error == ERROR_SUCCESS)
            error = ReadNumber(key, sc::kLastLinksValue, &state.last_links);
        if (error == ERROR_SUCCESS)
            error = ReadNumber(key, sc::kLastConnectionsValue, &state.last_connections);
        RegCloseKey(key);
    }
    RegCloseKey(remote);
    state.absent = error == ERROR_FILE_NOT_FOUND;
    if (state.absent)
        state.why = "its link manager has recorded no regeneration";
    else if (error != ERROR_SUCCESS)
        state.why = "its link manager's record can't be read (" + ErrorText(DWORD(error)) + ")";
    state.known = error == ERROR_SUCCESS;
    return state;
}

// The node table as the library builds it, what the build printed, and the
// link manager record of each reachable node.
void BuildNodes(PassReport *report) {
    NODEINFO *table = nullptr;
    DWORD count = 0;
    DWORD status = 0;
    int built = 0;
    {
        PrintedLines printed;
        built = GetALLCMNodeList(&table, &count, &status);
        report->table_printed = printed.Lines();
    }
    if (!built) {
        const ClusterView view = AskClusterManager();
        report->no_nodes = "the node table could not be built (status " + std::to_string(status) + ")" +
                           (view.ok ? std::string() : ": " + view.why);
        return;
    }
    for (DWORD i = 0; i < count; ++i) {
        const NODEINFO &n = table[i];
        NodeReport node;
        node.node = n.nNodeNum;
        node.name = n.pszNodeName ? n.pszNodeName : "";
        node.address = std::string(n.szIpAddress, strnlen(n.szIpAddress, sizeof n.szIpAddress));
        node.local = n.bLocal != 0;
        node.reachable = n.bReachable != 0;
        if (node.reachable)
            node.before = ReadLinkManager(node.address);
        else
            node.before.why = node.address.empty() ? "its name does not resolve"
                                                   : "it is not reachable (no share connection)";
        report->nodes.push_back(node);
        // The pass's own connections alone tell afterwards whom it reached.
        if (node.reachable)
            WNetCancelConnection2A(n.szSharePath, 0, TRUE);
    }
    ReleaseNodeTable(table, count);
}

// The node table of the pass leaves this process connected to the share of
// each member it reached: of the members just before the pass (a node cut
// off may leave the membership during it), those without a connection are
// the ones it did not reach. The cancel ends each connection; the process
// ends soon after anyway.
void FindUnreached(const ClusterView &view, PassReport *report) {
    for (const ClusterMember &member : view.members) {
        if (member.address.empty()) {
            report->unreached.push_back(member.name + " (its name does not resolve)");
            continue;
        }
        const std::string share = "\\\\" + member.address + "\\c$";
        if (WNetCancelConnection2A(share.c_str(), 0, TRUE) != NO_ERROR)
            report->unreached.push_back(member.name + " (" + member.address + ")");
    }
}

void Follow(PassReport *report) {
    for (NodeReport &node : report->nodes) {
        bool unreadable = false;
        for (const std::string &name : report->unreadable)
            unreadable = unreadable || name == node.name;
        node.computer_name = unreadable ? "unreadable"
                             : report->made() && node.reachable ? "read"
                                                                 : "not tried";
        node.after = node.reachable ? ReadLinkManager(node.address) : node.before;
    }
}

} // namespace

bool InCluster() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sc::kCmDllKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    const bool present = RegQueryValueExA(key, sc::kCmDllValue, nullptr, nullptr, nullptr, nullptr) ==
                         ERROR_SUCCESS;
    RegCloseKey(key);
    return present;
}

PassReport NotifyNodes(bool detailed) {
    PassReport report;
    report.detailed = detailed;
    if (detailed)
        BuildNodes(&report);
    const ClusterView members = AskClusterManager(false);
    const LogTail tail;
    report.log_path = tail.path();
    {
        PrintedLines printed;
        report.result = MsgEachNode();
        report.printed = printed.Lines();
    }
    ReadLog(tail, &report);
    if (report.made() && report.active < report.listed)
        FindUnreached(members, &report);
    if (detailed)
        Follow(&report);
    return report;
}

void ComplainOfUnreached(const PassReport &report) {
    if (report.unreached.empty())
        return;
    std::string text = "the notification pass did not reach";
    for (size_t i = 0; i < report.unreached.size(); ++i)
        text += (i == 0 ? " " : ", ") + report.unreached[i];
    Complain(text + " (a link manager regenerates when its node rejoins, and at its resync interval)");
}

std::string PassSummary(const PassReport &report) {
    if (!report.made())
        return "no notification pass: " + report.why_not;
    std::string text = "notification pass made";
    if (report.listed >= 0)
        text += " over " + std::to_string(report.listed) + " node" + (report.listed == 1 ? "" : "s") +
                ", " + std::to_string(report.active) + " reachable";
    if (!report.unreadable.empty()) {
        text += "; computer name unreadable on";
        for (const std::string &name : report.unreadable)
            text += " " + name;
    }
    return text;
}

} // namespace tobj
