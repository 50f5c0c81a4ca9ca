// WNetAddConnection2A and WNetCancelConnection2A: the share check asked of a
// node's agent, and the process's record of its connections.
#include <cctype>
#include <mutex>
#include <set>
#include <string>

#include "base/fault_gate.h"
#include "remote/remote_node.h"
#include "tobjplat/win32/network.h"

namespace tobjplat::wnet {
namespace {

std::string Folded(const std::string &name) {
    std::string folded = name;
    for (char &c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

struct Connections {
    std::mutex lock;
    std::set<std::string> names; // folded remote names
};

// Never destroyed, so that a connection made during the process's exit still finds it.
Connections &Record() {
    static Connections *record = new Connections;
    return *record;
}

DWORD Failed(DWORD error) {
    if (error != NO_ERROR)
        SetLastError(error);
    return error;
}

// "\\HOST\SHARE" into its two parts, each non-empty and without a backslash.
bool SplitShare(const std::string &remote, std::string *host, std::string *share) {
    if (remote.compare(0, 2, "\\\\") != 0)
        return false;
    const size_t cut = remote.find('\\', 2);
    if (cut == std::string::npos)
        return false;
    *host = remote.substr(2, cut - 2);
    *share = remote.substr(cut + 1);
    return !host->empty() && !share->empty() && share->find('\\') == std::string::npos;
}

DWORD Connect(const NETRESOURCEA *resource) {
    if (resource == nullptr || resource->lpRemoteName == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (resource->dwType != RESOURCETYPE_DISK && resource->dwType != RESOURCETYPE_ANY)
        return ERROR_BAD_DEV_TYPE;
    if (resource->lpLocalName != nullptr && *resource->lpLocalName != '\0')
        return ERROR_NOT_SUPPORTED;
    const std::string remote = resource->lpRemoteName;
    std::string host;
    std::string share;
    if (!SplitShare(remote, &host, &share))
        return ERROR_BAD_NET_NAME;
    std::shared_ptr<net::AgentConnection> agent;
    if (const DWORD error = remote::ConnectAgent(host, remote::Use::Shared, &agent); error != ERROR_SUCCESS)
        return error == ERROR_INVALID_NAME ? ERROR_BAD_NET_NAME : error;
    net::Reply reply;
    if (const DWORD error = agent->Call(net::Request{net::Op::CheckShare, 0, 0, share}, &reply);
        error != ERROR_SUCCESS)
        return error;
    if (reply.status != NO_ERROR)
        return reply.status;
    Connections &record = Record();
    std::lock_guard<std::mutex> hold(record.lock);
    record.names.insert(Folded(remote));
    return NO_ERROR;
}

} // namespace
} // namespace tobjplat::wnet

using tobjplat::fault::Fn;
namespace wnet = tobjplat::wnet;

DWORD WINAPI WNetAddConnection2A(LPNETRESOURCEA lpNetResource, LPCSTR lpPassword,
                                 LPCSTR lpUserName, DWORD dwFlags) {
    (void)lpPassword;
    (void)lpUserName;
    (void)dwFlags;
    if (!tobjplat::fault::Enter(Fn::WNetAddConnection2A))
        return GetLastError();
    return wnet::Failed(wnet::Connect(lpNetResource));
}

DWORD WINAPI WNetCancelConnection2A(LPCSTR lpName, DWORD dwFlags, BOOL fForce) {
    (void)dwFlags;
    (void)fForce;
    if (!tobjplat::fault::Enter(Fn::WNetCancelConnection2A))
        return GetLastError();
    if (lpName == nullptr)
        return wnet::Failed(ERROR_INVALID_PARAMETER);
    wnet::Connections &record = wnet::Record();
    std::lock_guard<std::mutex> hold(record.lock);
    return wnet::Failed(record.names.erase(wnet::Folded(lpName)) == 1 ? NO_ERROR
                                                                       : ERROR_NOT_CONNECTED);
}
