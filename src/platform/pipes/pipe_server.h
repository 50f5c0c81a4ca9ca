// The server side of local named pipes: the instances that CreateNamedPipeA
// makes, and the thread of the process that gives each client's open a free
// instance (or answers a waiting client whether one is free).
#pragma once

#include <memory>
#include <string>

#include "pipes/pipe_stream.h"
#include "tobjplat/win32/base.h"

namespace tobjplat::pipes {

struct Instance;

struct PipeSettings {
    DWORD rights = 0;  // GENERIC_READ and/or GENERIC_WRITE: what the server may do
    bool first = false; // FILE_FLAG_FIRST_PIPE_INSTANCE
    DWORD max_instances = 0;
    DWORD timeout = 0; // the default time-out of clients' waits, in ms
};

// One more instance of pipe `name` (checked, folded) of the node at `root`,
// with the codes of CreateNamedPipeA.
DWORD MakeInstance(const std::string &root, const std::string &name, const PipeSettings &settings,
                   std::shared_ptr<Instance> *made);
// Ends the instance and its client's connection; the last instance of a pipe
// takes its socket with it.
void CloseInstance(const std::shared_ptr<Instance> &instance);

// ConnectNamedPipe: ERROR_SUCCESS once a client came during the call,
// ERROR_PIPE_CONNECTED when one was there before, ERROR_BROKEN_PIPE when the
// instance was closed meanwhile.
DWORD AwaitClient(Instance &instance);
// DisconnectNamedPipe: ERROR_PIPE_NOT_CONNECTED when no client holds it.
DWORD DropClient(Instance &instance);
// The stream of the instance's client; null while it has none.
std::shared_ptr<Stream> ClientStream(Instance &instance);
DWORD InstanceRights(const Instance &instance);

} // namespace tobjplat::pipes
