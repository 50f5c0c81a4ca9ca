// A node's administrative share: connected with the calling user's own
// credentials and left connected, as the sign that the node is there and
// admits this one.
#include <stdio.h>

#include "cluster/node_table.h"
#include "support/text.h"

DWORD ConnectNodeShare(NODEINFO *node, const char *shareName, const char *localName) {
    snprintf(node->szSharePath, sizeof node->szSharePath, "\\\\%s\\%s", node->szIpAddress,
             shareName);
    snprintf(node->szMachineName, sizeof node->szMachineName, "\\\\%s", node->szIpAddress);
    if (localName != nullptr)
        TobjCopyText(node->szLocalName, sizeof node->szLocalName, localName);
    TobjCopyText(node->szShareName, sizeof node->szShareName, shareName);

    NETRESOURCEA resource = {};
    resource.dwType = RESOURCETYPE_DISK;
    resource.lpLocalName = const_cast<char *>(localName);
    resource.lpRemoteName = node->szSharePath;
    resource.lpProvider = nullptr;
    const DWORD error = WNetAddConnection2A(&resource, nullptr, nullptr, 0);
    if (error != NO_ERROR)
        return error;
    // A long node name makes the summary longer than its field: it is cut there.
    snprintf(node->szDescription, sizeof node->szDescription, "%s|%d|%s|%s|", node->pszNodeName,
             node->nNodeNum, node->szMachineName, node->szShareName);
    return 0;
}
