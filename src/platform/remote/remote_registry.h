// The registry requests of a remote key handle, as the agent of its node
// answers them. Each gives the Win32 code of the agent's registry call, or
// ERROR_UNEXP_NET_ERR when the connection fails under it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agentwire/client.h"
#include "tobjplat/win32/base.h"

namespace tobjplat::reg::remote {

// A value as the agent gave it: the data only when `whole` (a value above the
// reply's bound comes by type and size alone).
struct RemoteValue {
    std::string name;
    DWORD type = 0;
    DWORD size = 0;
    bool whole = false;
    std::vector<uint8_t> data;
};

// `parent` 0 is the node's HKEY_LOCAL_MACHINE; *key the agent's number of the new key.
DWORD OpenKey(net::AgentConnection &agent, uint32_t parent, const std::string &path, uint32_t *key);
DWORD QueryValue(net::AgentConnection &agent, uint32_t key, const std::string &name,
                 RemoteValue *value);
DWORD EnumValue(net::AgentConnection &agent, uint32_t key, DWORD index, RemoteValue *value);
DWORD CloseKey(net::AgentConnection &agent, uint32_t key);

} // namespace tobjplat::reg::remote
