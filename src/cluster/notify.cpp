// The poke of one node's link manager: its pipe opened, one short reply read,
// and closed again. The connection is the notification; nothing is written.
#include <stdio.h>

#include "cluster/node_table.h"
#include "support/log.h"

namespace {

// Reads the reply once the server has written or closed its end. One that
// does neither within the bound is not read from: a read would wait for it.
// The bound is time that passed, since a look at a remote pipe is a round trip
// of its own and a sleep may last longer than asked. The difference of two
// tick counts holds across their wrap.
void ReadReply(HANDLE pipe) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kNodeReplyWaitMs) {
        DWORD waiting = 0;
        const BOOL looked = PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr);
        if (looked && waiting == 0) {
            Sleep(kNodeReplyPollMs);
            continue;
        }
        if (looked || GetLastError() == ERROR_BROKEN_PIPE) {
            BYTE reply[kNodeReplySize];
            DWORD got = 0;
            ReadFile(pipe, reply, sizeof reply, &got, nullptr);
        }
        return;
    }
}

} // namespace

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
    ReadReply(pipe);
    CloseHandle(pipe);
    return 1;
}
