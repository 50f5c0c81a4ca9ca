// Remote key requests over an agent connection.
#include "remote/remote_registry.h"

namespace tobjplat::reg::remote {
namespace {

DWORD Ask(net::AgentConnection &agent, net::Op op, uint32_t key, uint32_t index,
          const std::string &text, net::Reply *reply) {
    if (text.size() > net::kMaxText)
        return ERROR_INVALID_PARAMETER;
    if (const DWORD error = agent.Call(net::Request{op, key, index, text}, reply);
        error != ERROR_SUCCESS)
        return error;
    return reply->status;
}

DWORD AskValue(net::AgentConnection &agent, net::Op op, uint32_t key, uint32_t index,
               const std::string &name, RemoteValue *value) {
    net::Reply reply;
    const DWORD error = Ask(agent, op, key, index, name, &reply);
    if (error != ERROR_SUCCESS)
        return error;
    value->name = op == net::Op::EnumValue ? reply.name : name;
    value->type = reply.type;
    value->size = reply.size;
    value->whole = reply.has_data;
    value->data = std::move(reply.data);
    return ERROR_SUCCESS;
}

} // namespace

DWORD OpenKey(net::AgentConnection &agent, uint32_t parent, const std::string &path, uint32_t *key) {
    net::Reply reply;
    const DWORD error = Ask(agent, net::Op::OpenKey, parent, 0, path, &reply);
    if (error == ERROR_SUCCESS)
        *key = reply.key;
    return error;
}

DWORD QueryValue(net::AgentConnection &agent, uint32_t key, const std::string &name,
                 RemoteValue *value) {
    return AskValue(agent, net::Op::QueryValue, key, 0, name, value);
}

DWORD EnumValue(net::AgentConnection &agent, uint32_t key, DWORD index, RemoteValue *value) {
    return AskValue(agent, net::Op::EnumValue, key, index, "", value);
}

DWORD CloseKey(net::AgentConnection &agent, uint32_t key) {
    net::Reply reply;
    return Ask(agent, net::Op::CloseKey, key, 0, "", &reply);
}

} // namespace tobjplat::reg::remote
