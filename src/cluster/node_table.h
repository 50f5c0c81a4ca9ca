// Internal operations of the cluster subsystem: the node table that the
// cluster manager's node list gives, each node's address and share
// connection, and the poke of one node's link manager pipe.
#pragma once

#include <stddef.h>

#include <windows.h>

#include "cluster/cluster_private.h"

constexpr size_t kNodeSharePathSize = 100;
constexpr size_t kNodeDescriptionSize = 100;
constexpr size_t kNodeMachineNameSize = 32;
constexpr size_t kNodeIpAddressSize = 20;
constexpr size_t kNodeShareNameSize = 60;
constexpr size_t kNodeLocalNameSize = 60;

// The share whose connection tells that a node is reachable.
constexpr char kNodeAdminShare[] = "c$";

// The link manager's pipe on a computer: "\\" COMPUTER kLinkManagerPipe, in a
// buffer of kNodePipePathSize bytes, which leaves kNodeComputerNameMax
// characters for the computer's name.
constexpr char kLinkManagerPipe[] = "\\pipe\\TOBJMgr";
constexpr size_t kNodePipePathSize = 52;
constexpr size_t kNodeComputerNameMax = kNodePipePathSize - 1 - 2 - (sizeof kLinkManagerPipe - 1);
static_assert(kNodeComputerNameMax == 36, "the pipe path leaves 36 characters for the name");
// The link manager's reply: at most this many bytes are read.
constexpr DWORD kNodeReplySize = 4;
// A server that takes the connection and then neither writes nor closes is
// given up on kNodeReplyWaitMs after the open, by the clock (GetTickCount),
// however long each look at the pipe takes: the connection itself was the
// notification. The pipe is looked at every kNodeReplyPollMs: a link manager
// answers once its regeneration is made, some milliseconds after the open, and
// every pause beyond that is added to the node's share of the pass.
constexpr DWORD kNodeReplyWaitMs = 2000;
constexpr DWORD kNodeReplyPollMs = 1;

// Status values of the node table build, besides those of the binding.
constexpr DWORD kNodeTableWrongVersion = 4;
constexpr DWORD kNodeTableNoContextSize = 5;
constexpr DWORD kNodeTableNoMaxNodes = 6;
constexpr DWORD kNodeTableNoMemory = 7;
constexpr DWORD kNodeTableNoContext = 8;
constexpr DWORD kNodeTableNoNodeName = 10;
constexpr DWORD kNodeTableNoLocalNode = 11;
constexpr DWORD kNodeTableNoNodeList = 12;
constexpr DWORD kNodeTableNoVersion = 14;

// One node of the cluster. The table is allocated zeroed: a field that no
// step sets stays zero or empty.
typedef struct _NODEINFO {
    int nNodeNum;                              // as the node list gives it
    char *pszNodeName;                         // heap copy, owned by the record
    char szSharePath[kNodeSharePathSize];      // \\<szIpAddress>\<szShareName>
    char szDescription[kNodeDescriptionSize];  // name|num|machine|share|, once connected
    char szMachineName[kNodeMachineNameSize];  // \\<szIpAddress>: its registry
    SOCKADDR_IN Address;                       // AF_INET, port 0, first address
    char szIpAddress[kNodeIpAddressSize];      // dotted, as inet_ntoa gives it
    DWORD bReachable;                          // resolved, rendered and connected
    DWORD bLocal;                              // the cluster manager's local node
    char szShareName[kNodeShareNameSize];      // the share connected to
    char szLocalName[kNodeLocalNameSize];      // local device name; never given
} NODEINFO;

#if UINTPTR_MAX == 0xFFFFFFFFu
// A plain record of a 32-bit Windows program: nothing between the fields.
static_assert(offsetof(NODEINFO, pszNodeName) == 4 && offsetof(NODEINFO, szSharePath) == 8 &&
                  offsetof(NODEINFO, szDescription) == 108 &&
                  offsetof(NODEINFO, szMachineName) == 208 && offsetof(NODEINFO, Address) == 240 &&
                  offsetof(NODEINFO, szIpAddress) == 256 && offsetof(NODEINFO, bReachable) == 276 &&
                  offsetof(NODEINFO, bLocal) == 280 && offsetof(NODEINFO, szShareName) == 284 &&
                  offsetof(NODEINFO, szLocalName) == 344 && sizeof(NODEINFO) == 404,
              "NODEINFO fields stand in their order without gaps");
#endif
static_assert(sizeof(SOCKADDR_IN) == 16, "SOCKADDR_IN in its standard layout");

// Asks the cluster manager for every node and builds the table, with each
// node's address and reachability. 1 with *table (the caller releases it with
// ReleaseNodeTable), *count (possibly 0) and *status 0; else 0 with *status the
// failed step's code and nothing handed out. Its messages go to standard
// output.
int GetALLCMNodeList(NODEINFO **table, DWORD *count, DWORD *status);

// Releases every record's name, then the table; null is allowed.
void ReleaseNodeTable(NODEINFO *table, DWORD count);

// Starts Windows Sockets 1.1; every build starts it once more.
void StartWinsock(void);

// Looks the node's name up and keeps its first IPv4 address in Address. 0, or
// the Windows Sockets error (WSANO_DATA for an entry without a 4-byte address).
int ResolveNodeAddress(NODEINFO *node);

// Renders Address as dotted text into szIpAddress. 0, or the Windows Sockets
// error.
int FormatNodeAddress(NODEINFO *node);

// Forms the node's share path and machine name from szIpAddress and connects
// to the share with the calling user's credentials, leaving the connection in
// place; on success the summary is formed (cut to its field). 0, or the error
// of the connection.
DWORD ConnectNodeShare(NODEINFO *node, const char *shareName, const char *localName);

// Pokes the link manager's pipe on the computer `computerName`: waits for a
// free instance (the server's default time-out), opens it for reading, reads
// the reply (at most kNodeReplySize bytes, within the bound above) and closes
// it. 1 when the pipe was opened, read from and closed; 0 when no instance
// could be had or opened, or the name is longer than kNodeComputerNameMax
// (logged).
int NotifyNode(const char *computerName);
