// The requests an authenticated client sends the node agent, and its replies,
// as the plain text inside Sealed frames. Both have one fixed shape, so one
// strict decoder serves every operation:
//
//   request: op (1) | key (4) | index (4) | text length (2) | text
//   reply:   status (4) | key (4) | type (4) | size (4) | has data (1) |
//            data length (4) | data | name length (2) | name
//
// Integers are big-endian. A message with bytes left over, or a length that
// runs past its end, is malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tobjplat::net {

// A key path or a value name; the registry's own bounds are far below it.
inline constexpr size_t kMaxText = 4096;
// The most data of one value that a reply carries. A larger value is reported
// by type and size only.
inline constexpr size_t kMaxValueData = 256 * 1024;

enum class Op : uint8_t {
    OpenKey = 1,    // key (0: HKEY_LOCAL_MACHINE), text = subkey path -> key
    QueryValue = 2, // key, text = value name -> type, size, data
    EnumValue = 3,  // key, index -> name, type, size, data
    CloseKey = 4,   // key
    CheckShare = 5, // text = share name
    // index = the access asked (GENERIC_READ, GENERIC_WRITE), text = the name
    // of a pipe of the agent's node. Once answered with success the connection
    // relays that pipe's bytes (AgentConnection::SendData, ReceiveData) until
    // either end closes.
    ConnectPipe = 6,
    // text = a pipe name -> type = 1 when an instance is free, else 0;
    // size = the pipe's default time-out in ms.
    QueryPipe = 7,
};

struct Request {
    Op op = Op::OpenKey;
    uint32_t key = 0;
    uint32_t index = 0;
    std::string text;
};

struct Reply {
    uint32_t status = 0; // a Win32 error code
    uint32_t key = 0;
    uint32_t type = 0;
    uint32_t size = 0;     // the value's stored size
    bool has_data = false; // false when the value is above kMaxValueData
    std::vector<uint8_t> data;
    std::string name;
};

std::vector<uint8_t> EncodeRequest(const Request &request);
// False for a malformed request or an unknown op.
bool DecodeRequest(const std::vector<uint8_t> &bytes, Request *request);

std::vector<uint8_t> EncodeReply(const Reply &reply);
bool DecodeReply(const std::vector<uint8_t> &bytes, Reply *reply);

} // namespace tobjplat::net
