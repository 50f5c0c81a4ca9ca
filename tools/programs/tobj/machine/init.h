// tobj machine init: the node made, and joined to a cluster folder.
#pragma once

#include <string>

namespace tobj {

// `tobj machine init`: makes the node at TOBJ_MACHINE (or keeps it) and links
// tobj into it; prints the root and the tool's log.
int MakeNode();

// `tobj machine init --cluster DIR --address A --name NAME`: the node made as
// by MakeNode, then joined to the cluster folder DIR.
struct JoinOptions {
    std::string cluster;
    std::string address;
    std::string name;
    std::string cm_source; // "corosync" or "static"
    bool hosts_only = false; // names resolve through the hosts file only
};
int JoinCluster(const JoinOptions &options);

} // namespace tobj
