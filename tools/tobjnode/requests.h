// What the agent does for one request of an authenticated peer: reads of its
// node's registry under HKEY_LOCAL_MACHINE through the platform's own registry
// calls (never a write) and the share check. (Its node's pipes are asked
// without waiting: pipe_requests.h.) Each connection has its own table of open
// keys, closed with the connection.
#pragma once

#include "tobjplat/win32/registry.h"

#include <cstdint>
#include <map>

#include "agentwire/messages.h"

namespace tobjnode {

// Open keys one connection may hold: far more than a reader needs at once, and
// a bound on what a peer can make the agent keep.
inline constexpr size_t kMaxOpenKeys = 64;

class KeyTable {
public:
    KeyTable() = default;
    ~KeyTable();
    KeyTable(const KeyTable &) = delete;
    KeyTable &operator=(const KeyTable &) = delete;

    tobjplat::net::Reply Serve(const tobjplat::net::Request &request);

private:
    // The key of the peer's number (0: HKEY_LOCAL_MACHINE); null when not open.
    HKEY Find(uint32_t key) const;

    std::map<uint32_t, HKEY> keys_;
    uint32_t next_ = 1;
};

} // namespace tobjnode
