// One notification pass of the library (MsgEachNode) and what can be known of
// it: the library returns only whether it made the pass, and reads the nodes'
// replies without handing them back. So the tool tells what its diagnostic log
// says of this call (the node count, the reachable count, the nodes whose
// computer name could not be read), what the node table's build printed, and,
// when asked for the details, each node's own record of its link manager's
// regenerations (read through the node's agent) before and after the pass.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tobj {

// A node's link manager (tobjmgr) as its registry records it.
struct LinkManagerState {
    bool known = false;
    bool absent = false; // not known because the service has recorded nothing yet
    std::string why;     // when !known
    DWORD regenerations = 0;
    DWORD last_links = 0;
    DWORD last_connections = 0;
};

struct NodeReport {
    long node = 0;
    std::string name;
    std::string address; // dotted, "" when the name did not resolve
    bool local = false;
    bool reachable = false; // by the node table that the tool built before the pass
    // Whether the pass read the node's computer name: "read" (reachable and no
    // error logged for it), "unreadable" (the log names it) or "not tried".
    std::string computer_name;
    LinkManagerState before;
    LinkManagerState after;
    // The node's link manager ended a regeneration during the pass: its record
    // changed, or appeared.
    bool Regenerated() const {
        return after.known && (before.known ? after.regenerations != before.regenerations : before.absent);
    }
};

struct PassReport {
    int result = 1;                      // MsgEachNode's: 0 when it made the pass
    std::string why_not;                 // when no pass was made: the log's reason
    long listed = -1;                    // "Number of nodes = %d, active = %d", -1 when not logged
    long active = -1;
    std::vector<std::string> unreadable; // nodes whose computer name could not be read
    // The members that the pass found unreachable, "node3 (198.18.0.3)"; known
    // only when it reached fewer than it listed.
    std::vector<std::string> unreached;
    std::vector<std::string> log;        // this call's messages in the library's log
    std::vector<std::string> other_log;  // those of them that none of the above reads
    std::vector<std::string> printed;    // what the node table's build printed
    std::string log_path;

    // With the details only: the node table that the tool built just before the
    // pass, with each node's link manager record around it.
    bool detailed = false;
    std::string no_nodes; // why the tool's node table could not be built
    std::vector<std::string> table_printed;
    std::vector<NodeReport> nodes;

    bool made() const { return result == 0; }
};

// Notifies every node once (MsgEachNode).
PassReport NotifyNodes(bool detailed);

// The node belongs to a cluster: its registry names a cluster manager library
// (HKLM\SOFTWARE\TARVEX\OSD value CMDLL).
bool InCluster();

// Says on standard error which members the pass did not reach, if any.
void ComplainOfUnreached(const PassReport &report);

// One line that sums the pass up: "notified N nodes (M reachable)..." or why
// no pass was made.
std::string PassSummary(const PassReport &report);

} // namespace tobj
