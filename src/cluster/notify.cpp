// The poke of one node's link manager: its pipe opened, one short reply read,
// and closed again. The connection is the notification; nothing is written.
#include <stdio.h>

#include "cluster/node_table.h"
#include "support/log.h"

int NotifyNode(const char *computerName) {
    char path[kNodePipePathSize];
    const int length = snprintf(path, sizeof path, "\\\\%s%s", computerName, kLinkManagerPipe);
    if (length < 0 || size_t(length) >= sizeof path) {
        LogMessage("Computer name %s is longer than the %d characters of a pipe path\n",
                   computerName, int(kNodeComputerNameMax));
        return 0;
    }
    if (!WaitNamedPipeA(path, NMPWAIT_USE_DEFAULT_WAIT))
        return 0;
    HANDLE pipe = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 0;
    // One read, whatever it gives: the server has written or closed its end.
    BYTE reply[kNodeReplySize];
    DWORD got = 0;
    ReadFile(pipe, reply, sizeof reply, &got, nullptr);
    CloseHandle(pipe);
    return 1;
}
