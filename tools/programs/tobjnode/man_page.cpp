#include "man_page.h"

namespace tobjnode {

manpage::Page ManPage(const CLI::App &app) {
    manpage::Page page;
    page.name = "tobjnode";
    page.summary = "node agent of a tobjlib cluster";
    page.source = "tobjlib " TOBJ_VERSION;
    page.synopsis = {"tobjnode [--machine DIR] [OPTIONS]", "tobjnode --help", "tobjnode --version"};
    page.description =
        "tobjnode is the network service of one node of a tobjlib cluster: what the other nodes "
        "reach of this one. It serves reads of the node's registry, the check of the node's c$ "
        "share, and relays a connection to a named pipe of this node (such as the link "
        "manager's) to the node's own pipe server.\n\n"
        "It listens on the node's address and agent port, as the node's registry gives them "
        "(HKLM\\SOFTWARE\\tobjplat\\Network, values Address and AgentPort), and serves only a "
        "peer that proves the cluster's key within the handshake time; a connection that fails "
        "that proof, or sends what is not a request, is closed and logged.\n\n"
        "It says \"ready\" on its ready descriptor once it listens (and tells systemd, under "
        "Type=notify), or why it cannot, and stops on SIGTERM or SIGINT. It is started by "
        "tobj node start, or by the unit tobjnode@.service.";
    page.options = manpage::OptionsOf(app, true);
    page.exit_status = {
        {"0", "stopped by SIGTERM or SIGINT"},
        {"1", "could not start (the reason is on the ready descriptor and in its log), or stopped on "
              "an error"},
        {"2", "the command line is wrong, or no machine root was given"},
    };
    page.environment = {
        {"TOBJ_MACHINE", "The machine root of the node, when --machine is not given."},
        {"NOTIFY_SOCKET", "Set by systemd: where the agent says that it is ready."},
    };
    page.files = {
        {"<root>/cluster.key", "The cluster's key, which every peer proves."},
        {"<root>/log/tobjnode.log", "The agent's log: a line per event."},
        {"<root>/run/tobjnode.pid", "Its pid, beside .endpoint (the address and port it listens on) "
                                    "and .lock (one agent per node)."},
    };
    page.examples = {
        "tobj node start",
        "systemctl start tobjnode@$(systemd-escape --path /var/lib/tobj/node1)",
        "tobjnode --machine /var/lib/tobj/node1 --max-connections 512",
    };
    page.see_also = {"tobj(1)", "tobjmgr(1)", "systemd-escape(1)"};
    return page;
}

} // namespace tobjnode
