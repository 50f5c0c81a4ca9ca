#include "man_page.h"

#include "service/service_page.h"

namespace tobjnode {

manpage::Page ManPage(const CLI::App &app) {
    manpage::Page page = tobjservice::ServicePage(
        app, {"node agent of a tobjlib cluster",
              "tobjnode is the network service of one node of a tobjlib cluster: what the other nodes "
              "reach of this one. It serves reads of the node's registry, the check of the node's c$ "
              "share, and relays a connection to a named pipe of this node (such as the link "
              "manager's) to the node's own pipe server.\n\n"
              "It listens on the node's address and agent port, as the node's registry gives them "
              "(HKLM\\SOFTWARE\\tobjplat\\Network, values Address and AgentPort), and serves only a "
              "peer that proves the cluster's key within the handshake time; a connection that fails "
              "that proof, or sends what is not a request, is closed and logged (a flood of such "
              "connections in a bounded number of lines).",
              "once it listens", "tobj node start"});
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
