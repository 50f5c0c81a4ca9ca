// A node's address: Windows Sockets started, the node's name looked up, and
// its first IPv4 address kept in binary and in dotted form.
#include <string.h>

#include "cluster/node_table.h"
#include "support/text.h"

void StartWinsock(void) {
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
}

int ResolveNodeAddress(NODEINFO *node) {
    const hostent *host = gethostbyname(node->pszNodeName);
    if (host == nullptr)
        return WSAGetLastError();
    // Only a 4-byte address fits the record's IPv4 address: a node known by
    // another kind of address alone is not reachable here.
    if (host->h_addrtype != AF_INET || host->h_length != sizeof node->Address.sin_addr ||
        host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr)
        return WSANO_DATA;
    node->Address.sin_family = AF_INET;
    memcpy(&node->Address.sin_addr, host->h_addr_list[0], sizeof node->Address.sin_addr);
    return 0;
}

int FormatNodeAddress(NODEINFO *node) {
    const char *text = inet_ntoa(node->Address.sin_addr);
    if (text == nullptr)
        return WSAGetLastError();
    TobjCopyText(node->szIpAddress, sizeof node->szIpAddress, text);
    return 0;
}
