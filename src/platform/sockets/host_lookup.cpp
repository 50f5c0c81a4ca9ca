// gethostbyname: the node's hosts file first, then addresses, then the system's
// resolver; the answer lives in a buffer of the calling thread.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/fault_gate.h"
#include "node/machine_db.h"
#include "registry/registry_db.h"
#include "sockets/system_resolver.h"
#include "sockets/winsock_internal.h"
#include "tobjplat/node/hosts.h"
#include "tobjplat/win32/registry.h"
#include "tobjplat/win32/winsock.h"

namespace tobjplat {
namespace {

// DNS's bound on a whole name.
constexpr size_t kMaxHostNameLength = 255;

struct Found {
    std::string name;
    std::vector<std::string> aliases;
    std::vector<uint32_t> addresses; // network order
};

// The calling thread's result of gethostbyname, as Windows Sockets keeps one.
struct HostBuffer {
    hostent entry{};
    Found found;
    std::vector<char *> aliases;
    std::vector<char *> addresses;
};

// A value of the node's network key; false when it (or the node) is not there.
bool NetworkValue(const char *name, reg::Value *value) {
    db::Connection c;
    std::vector<std::string> names;
    reg::KeyId key = 0;
    return db::OpenNode(&c) == ERROR_SUCCESS && reg::SplitKeyPath(kNetworkKey, &names) == ERROR_SUCCESS &&
           reg::FindKey(c, reg::kLocalMachine, names, &key) == ERROR_SUCCESS &&
           reg::GetValue(c, key, name, value) == ERROR_SUCCESS;
}

std::string HostsFilePath() {
    reg::Value value;
    if (!NetworkValue(kHostsFileValue, &value) || (value.type != REG_SZ && value.type != REG_EXPAND_SZ))
        return "";
    const std::string text(value.data.begin(), value.data.end());
    return text.substr(0, text.find('\0'));
}

bool SystemResolverAllowed() {
    reg::Value value;
    if (!NetworkValue(kUseSystemResolverValue, &value) || value.type != REG_DWORD ||
        value.data.size() != 4)
        return true;
    return value.data[0] != 0 || value.data[1] != 0 || value.data[2] != 0 || value.data[3] != 0;
}

bool ReadText(const std::string &path, std::string *text) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text->append(chunk, n);
    std::fclose(file);
    return true;
}

bool FromHostsFile(const std::string &name, Found *found) {
    const std::string path = HostsFilePath();
    std::string text;
    if (path.empty() || !ReadText(path, &text))
        return false;
    for (const HostsEntry &entry : ParseHosts(text)) {
        uint32_t address = 0;
        if (!ParseDottedQuad(entry.address, &address))
            continue;
        for (const std::string &n : entry.names)
            if (SameHostName(n, name)) {
                found->name = entry.names.front();
                found->aliases.assign(entry.names.begin() + 1, entry.names.end());
                found->addresses = {address};
                return true;
            }
    }
    return false;
}

DWORD FromSystemResolver(const std::string &name, Found *found) {
    resolver::Answer answer;
    switch (resolver::Resolve(name, &answer)) {
    case resolver::Outcome::Found:
        found->name = answer.canonical;
        found->addresses = answer.addresses;
        return ERROR_SUCCESS;
    case resolver::Outcome::NotFound:
        return WSAHOST_NOT_FOUND;
    case resolver::Outcome::TryAgain:
        return WSATRY_AGAIN;
    case resolver::Outcome::NoData:
        return WSANO_DATA;
    case resolver::Outcome::NoMemory:
        return WSAENOBUFS;
    case resolver::Outcome::NoRecovery:
        break;
    }
    return WSANO_RECOVERY;
}

DWORD Lookup(const std::string &name, Found *found) {
    if (name.empty() || name.size() > kMaxHostNameLength)
        return WSAHOST_NOT_FOUND;
    if (FromHostsFile(name, found))
        return ERROR_SUCCESS;
    DWORD address = 0;
    if (winsock::ParseAddress(name.c_str(), &address)) {
        found->name = name;
        found->addresses = {address};
        return ERROR_SUCCESS;
    }
    return SystemResolverAllowed() ? FromSystemResolver(name, found) : WSAHOST_NOT_FOUND;
}

// Points the thread's hostent at its strings and addresses.
hostent *Publish(HostBuffer *b) {
    b->aliases.clear();
    for (std::string &alias : b->found.aliases)
        b->aliases.push_back(alias.data());
    b->aliases.push_back(nullptr);
    b->addresses.clear();
    for (uint32_t &address : b->found.addresses)
        b->addresses.push_back(reinterpret_cast<char *>(&address));
    b->addresses.push_back(nullptr);
    b->entry.h_name = b->found.name.data();
    b->entry.h_aliases = b->aliases.data();
    b->entry.h_addrtype = AF_INET;
    b->entry.h_length = 4;
    b->entry.h_addr_list = b->addresses.data();
    return &b->entry;
}

hostent *Resolve(const char *name) {
    thread_local HostBuffer buffer;
    Found found;
    if (const DWORD error = Lookup(name, &found); error != ERROR_SUCCESS)
        return Fail(error, static_cast<hostent *>(nullptr));
    buffer.found = std::move(found);
    return Publish(&buffer);
}

} // namespace

DWORD winsock::LookupFirstAddress(const std::string &name, uint32_t *address) {
    Found found;
    if (const DWORD error = Lookup(name, &found); error != ERROR_SUCCESS)
        return error;
    if (found.addresses.empty())
        return WSANO_DATA;
    *address = found.addresses.front();
    return ERROR_SUCCESS;
}

} // namespace tobjplat

using namespace tobjplat;

struct hostent *WINAPI gethostbyname(const char *name) {
    if (!fault::Enter(fault::Fn::gethostbyname))
        return nullptr;
    if (!winsock::Started())
        return Fail(WSANOTINITIALISED, static_cast<hostent *>(nullptr));
    if (name == nullptr)
        return Fail(WSAEFAULT, static_cast<hostent *>(nullptr));
    try {
        return Resolve(name);
    } catch (const std::bad_alloc &) {
        return Fail(WSAENOBUFS, static_cast<hostent *>(nullptr));
    }
}
