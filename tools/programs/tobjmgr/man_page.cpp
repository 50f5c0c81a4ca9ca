#include "man_page.h"

namespace tobjmgr {

manpage::Page ManPage(const CLI::App &app) {
    manpage::Page page;
    page.name = "tobjmgr";
    page.summary = "link manager service of a tobjlib node";
    page.source = "tobjlib " TOBJ_VERSION;
    page.synopsis = {"tobjmgr [--machine DIR] [OPTIONS]", "tobjmgr --help", "tobjmgr --version"};
    page.description =
        "tobjmgr serves the named pipe \\\\.\\pipe\\TOBJMgr of its node: each connection has the "
        "node's links regenerated from the stamps on its disks, and is answered once that is done. "
        "Connections that come while a regeneration runs are folded into one more. It also "
        "regenerates when Corosync's membership grows (a node joined, or this node rejoined) and "
        "after the resync interval without a regeneration. Each regeneration holds the disk "
        "guard.\n\n"
        "The reply to each connection is 4 bytes: the status (0 regenerated, 1 no disk holds an "
        "eligible partition, 2 not regenerated: the service stops, or the disk guard could not "
        "be had) and the number of the regeneration (24 bits, little-endian).\n\n"
        "It says \"ready\" on its ready descriptor once it serves (and tells systemd, under "
        "Type=notify), or why it cannot, and stops on SIGTERM or SIGINT. It is started by "
        "tobj mgr start, or by the unit tobjmgr@.service.";
    page.options = manpage::OptionsOf(app, true);
    page.exit_status = {
        {"0", "stopped by SIGTERM or SIGINT"},
        {"1", "could not start (the reason is on the ready descriptor and in its log), or stopped on "
              "an error"},
        {"2", "the command line is wrong, or no machine root was given"},
    };
    page.environment = {
        {"TOBJ_MACHINE", "The machine root of the node, when --machine is not given."},
        {"NOTIFY_SOCKET", "Set by systemd: where the service says that it is ready."},
    };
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
