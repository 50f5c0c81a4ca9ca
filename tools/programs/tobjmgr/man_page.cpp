/*
 * Builds the service's manual page in two steps: the shared ServicePage makes it from the command
 * line and the texts given here, then the files, examples and related pages of this program are
 * set on the result. main hands it to the command line parser as a callback.
 */
#include "man_page.h"

#include "service/service_page.h"

namespace tobjmgr {

// The options must be registered on app before this runs, since the page is made from it.
manpage::Page ManPage(const CLI::App &app) {
    // The reply's layout and status numbers are also written in the help footer in main.cpp; a
    // change to one needs the other.
    manpage::Page page = tobjservice::ServicePage(
        app, {"link manager service of a tobjlib node",
              "tobjmgr serves the named pipe \\\\.\\pipe\\TOBJMgr of its node: each connection has the "
              "node's links regenerated from the stamps on its disks, and is answered once that is "
              "done. Connections that come while a regeneration runs are folded into one more. It "
              "also regenerates when Corosync's membership grows (a node joined, or this node "
              "rejoined) and after the resync interval without a regeneration. Each regeneration "
              "holds the disk guard.\n\n"
              "The reply to each connection is 4 bytes: the status (0 regenerated, 1 no disk holds an "
              "eligible partition, 2 not regenerated: the service stops, or the disk guard could not "
              "be had) and the number of the regeneration (24 bits, little-endian).",
              "once it serves", "tobj mgr start"});
    // Set after ServicePage returns, as an assignment replaces whatever the page held there.
    page.files = {
        {"<root>/log/tobjmgr.log", "Its log: its start, each regeneration and what asked for it, its "
                                   "stop."},
        {"<root>/run/tobjmgr.pid", "Its pid, beside .endpoint (what it serves), .lock (one link "
                                   "manager per node) and .state (its regenerations so far)."},
        {"<root>/pipes/", "The node's local pipes, \\\\.\\pipe\\TOBJMgr among them."},
    };
    page.examples = {
        "tobj mgr start --instances 32",
        "systemctl start tobjmgr@$(systemd-escape --path /var/lib/tobj/node1)",
        "tobjmgr --machine /var/lib/tobj/node1 --instances 32",
    };
    page.see_also = {"tobj(1)", "tobjnode(1)", "systemd-escape(1)"};
    return page;
}

} // namespace tobjmgr
