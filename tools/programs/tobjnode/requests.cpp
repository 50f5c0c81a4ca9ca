// Serving the requests: the platform's registry calls on this node, and the share check.
#include "requests.h"

#include <cctype>
#include <string>
#include <vector>

namespace tobjnode {
namespace {

using tobjplat::net::Op;
using tobjplat::net::Reply;
using tobjplat::net::Request;

// Retries of a read whose value grows between its size query and its read.
constexpr int kMaxRetries = 4;
// The longest value name of the registry, with its terminator.
constexpr DWORD kMaxValueName = 16384;

void Fill(Reply *reply, DWORD type, DWORD size, std::vector<uint8_t> data) {
    reply->type = type;
    reply->size = size;
    reply->has_data = size <= tobjplat::net::kMaxValueData;
    if (reply->has_data)
        reply->data = std::move(data);
}

// Reads one value by `read` (type, data or null for a size query, size), as
// RegQueryValueExA and RegEnumValueA take them: the size first, then the data,
// again while the value grows between the two.
template <typename Read> DWORD ReadValue(Read read, Reply *reply) {
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        LONG error = read(&type, nullptr, &size);
        if (error != ERROR_SUCCESS)
            return static_cast<DWORD>(error);
        if (size > tobjplat::net::kMaxValueData) {
            Fill(reply, type, size, {});
            return ERROR_SUCCESS;
        }
        std::vector<uint8_t> data(size);
        error = read(&type, data.data(), &size);
        if (error == ERROR_SUCCESS) {
            data.resize(size);
            Fill(reply, type, size, std::move(data));
            return ERROR_SUCCESS;
        }
        if (error != ERROR_MORE_DATA)
            return static_cast<DWORD>(error);
    }
    return ERROR_MORE_DATA;
}

DWORD Query(HKEY key, const std::string &name, Reply *reply) {
    return ReadValue(
        [&](DWORD *type, BYTE *data, DWORD *size) {
            return RegQueryValueExA(key, name.c_str(), nullptr, type, data, size);
        },
        reply);
}

DWORD Enumerate(HKEY key, DWORD index, Reply *reply) {
    std::vector<char> name(kMaxValueName);
    return ReadValue(
        [&](DWORD *type, BYTE *data, DWORD *size) {
            DWORD length = kMaxValueName;
            const LONG error =
                RegEnumValueA(key, index, name.data(), &length, nullptr, type, data, size);
            if (error == ERROR_SUCCESS)
                reply->name.assign(name.data(), length);
            return error;
        },
        reply);
}

bool IsAdminShare(const std::string &share) {
    return share.size() == 2 && std::tolower(static_cast<unsigned char>(share[0])) == 'c' &&
           share[1] == '$';
}

} // namespace

KeyTable::~KeyTable() {
    for (const auto &[number, key] : keys_)
        RegCloseKey(key);
}

HKEY KeyTable::Find(uint32_t key) const {
    if (key == 0)
        return HKEY_LOCAL_MACHINE;
    const auto found = keys_.find(key);
    return found == keys_.end() ? nullptr : found->second;
}

Reply KeyTable::Serve(const Request &request) {
    Reply reply;
    switch (request.op) {
    case Op::OpenKey: {
        const HKEY parent = Find(request.key);
        HKEY opened = nullptr;
        if (parent == nullptr)
            reply.status = ERROR_INVALID_HANDLE;
        else if (keys_.size() >= kMaxOpenKeys)
            reply.status = ERROR_TOO_MANY_OPEN_FILES;
        else
            reply.status = static_cast<DWORD>(
                RegOpenKeyExA(parent, request.text.c_str(), 0, KEY_READ, &opened));
        if (reply.status == ERROR_SUCCESS) {
            reply.key = next_++;
            keys_.emplace(reply.key, opened);
        }
        break;
    }
    case Op::QueryValue:
    case Op::EnumValue: {
        const HKEY key = Find(request.key);
        if (key == nullptr)
            reply.status = ERROR_INVALID_HANDLE;
        else if (request.op == Op::QueryValue)
            reply.status = Query(key, request.text, &reply);
        else
            reply.status = Enumerate(key, request.index, &reply);
        break;
    }
    case Op::CloseKey: {
        const auto found = keys_.find(request.key);
        if (found == keys_.end()) {
            reply.status = ERROR_INVALID_HANDLE;
        } else {
            reply.status = static_cast<DWORD>(RegCloseKey(found->second));
            keys_.erase(found);
        }
        break;
    }
    case Op::CheckShare:
        reply.status = IsAdminShare(request.text) ? ERROR_SUCCESS : ERROR_BAD_NET_NAME;
        break;
    case Op::QueryPipe:
    case Op::ConnectPipe:
        // Asked of the pipe's server by the peer (PipeAsk), never here.
        reply.status = ERROR_INVALID_FUNCTION;
        break;
    }
    return reply;
}

} // namespace tobjnode
