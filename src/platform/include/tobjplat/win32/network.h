/*
 * Connections to the disk shares of other machines (the Win32 WNet calls), as
 * the platform layer offers them: a node's only share is its administrative
 * share "c$", and whether a node offers it is asked of that node's agent
 * (tobjnode) over the cluster's network, authenticated by this node's copy of
 * the cluster key. No drive is mapped and no file is reached through the
 * connection: it stands for "this node is there and admits us", which is what
 * a connection to c$ tells on Windows.
 *
 * The connections of a process are kept in a record of that process: a
 * connection stays until WNetCancelConnection2A or the end of the process, and
 * connecting to the same remote name again asks the agent again and keeps one
 * record. Nothing is remembered for later logons (CONNECT_UPDATE_PROFILE is
 * ignored).
 *
 * Results: every call returns its Win32 error code (NO_ERROR on success) and
 * sets the thread's last error to it when it fails.
 *
 * Thread safety: all calls may be made from any thread.
 */
#ifndef TOBJPLAT_NETWORK_H
#define TOBJPLAT_NETWORK_H

#include "tobjplat/win32/base.h"

#define NO_ERROR 0

#define RESOURCETYPE_ANY 0x00000000
#define RESOURCETYPE_DISK 0x00000001
#define RESOURCETYPE_PRINT 0x00000002

#define RESOURCE_CONNECTED 0x00000001
#define RESOURCE_GLOBALNET 0x00000002
#define RESOURCE_REMEMBERED 0x00000003

#define RESOURCEDISPLAYTYPE_GENERIC 0x00000000
#define RESOURCEDISPLAYTYPE_SHARE 0x00000003

#define RESOURCEUSAGE_CONNECTABLE 0x00000001

#define CONNECT_UPDATE_PROFILE 0x00000001

typedef struct _NETRESOURCEA {
    DWORD dwScope;
    DWORD dwType;
    DWORD dwDisplayType;
    DWORD dwUsage;
    LPSTR lpLocalName;
    LPSTR lpRemoteName;
    LPSTR lpComment;
    LPSTR lpProvider;
} NETRESOURCEA, *LPNETRESOURCEA;

/*
 * Connects to the share lpNetResource->lpRemoteName, "\\\\HOST\\SHARE" with HOST a
 * host name (looked up as gethostbyname looks it up, without the need of
 * WSAStartup) or a dotted IPv4 address. Only
 * lpRemoteName, lpLocalName and dwType are read; lpPassword and lpUserName are
 * ignored (the node's cluster key is its credential). The agent is asked within
 * a few seconds.
 *   ERROR_INVALID_PARAMETER  lpNetResource or its lpRemoteName is null;
 *   ERROR_BAD_DEV_TYPE       dwType is neither RESOURCETYPE_DISK nor _ANY;
 *   ERROR_NOT_SUPPORTED      a local device name is given (no drive is mapped);
 *   ERROR_BAD_NET_NAME       the name is not of that form, or the node does
 *                            not offer that share (any share but "c$");
 *   ERROR_BAD_NETPATH        the host does not resolve, or no agent answers;
 *   ERROR_ACCESS_DENIED      this node holds no cluster key, or the agent
 *                            refused it;
 *   ERROR_UNEXP_NET_ERR      the agent's connection broke during the request.
 */
TOBJPLAT_API DWORD WINAPI WNetAddConnection2A(LPNETRESOURCEA lpNetResource, LPCSTR lpPassword,
                                              LPCSTR lpUserName, DWORD dwFlags);

/*
 * Removes the process's connection to lpName (compared without regard to ASCII
 * case). dwFlags and fForce are ignored.
 *   ERROR_NOT_CONNECTED      the process holds no connection of that name;
 *   ERROR_INVALID_PARAMETER  lpName is null.
 */
TOBJPLAT_API DWORD WINAPI WNetCancelConnection2A(LPCSTR lpName, DWORD dwFlags, BOOL fForce);

#endif
