// Finding and connecting to another node's agent, and the connections kept
// for more requests.
#include "remote/remote_node.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sockets/winsock_internal.h"
#include "agentwire/key_file.h"
#include "tobjplat/node/hosts.h"
#include "tobjplat/node/node_network.h"

namespace tobjplat::remote {
namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t source = 0;
    net::ClusterKey key;
    std::shared_ptr<net::AgentConnection> agent;
};

// A thread drops each connection once it has rested kAgentIdleLimit and ends
// when none is left. A forked child has the parent's sockets and no such
// thread: it starts its keeping afresh.
struct Keeping {
    std::mutex lock;
    std::condition_variable wake; // never signalled: the reaper's timed rest
    pid_t pid = 0;
    bool reaping = false;
    std::vector<Kept> kept;

    // Under lock.
    void Adopt() {
        if (pid == getpid())
            return;
        kept.clear();
        reaping = false;
        pid = getpid();
    }
};

// Never destroyed, so that a call during the process's exit still finds it.
Keeping &Keeper() {
    static Keeping *keeping = new Keeping;
    return *keeping;
}

bool SameKey(const net::ClusterKey &a, const net::ClusterKey &b) {
    return std::equal(a.data(), a.data() + a.size(), b.data());
}

void Reap() {
    Keeping &k = Keeper();
    std::unique_lock<std::mutex> hold(k.lock);
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        std::erase_if(k.kept, [&](Kept &e) {
            const Clock::time_point until = e.agent->LastUse() + kAgentIdleLimit;
            if (until <= now)
                return true;
            next = std::min(next, until);
            return false;
        });
        if (k.kept.empty()) {
            k.reaping = false;
            return;
        }
        k.wake.wait_until(hold, next);
    }
}

// A kept connection to that agent, for `use`; null when there is none.
std::shared_ptr<net::AgentConnection> Reuse(uint32_t address, uint16_t port, uint32_t source,
                                            const net::ClusterKey &key, Use use) {
    Keeping &k = Keeper();
    std::lock_guard<std::mutex> hold(k.lock);
    k.Adopt();
    for (auto at = k.kept.begin(); at != k.kept.end(); ++at) {
        if (at->address != address || at->port != port || at->source != source ||
            !SameKey(at->key, key))
            continue;
        if (!at->agent->Reusable()) {
            k.kept.erase(at);
            return nullptr;
        }
        if (use == Use::Own && at->agent.use_count() > 1)
            return nullptr;
        std::shared_ptr<net::AgentConnection> agent = at->agent;
        if (use == Use::Own)
            k.kept.erase(at);
        agent->MarkIdle();
        return agent;
    }
    return nullptr;
}

void Keep(Kept entry) {
    Keeping &k = Keeper();
    std::lock_guard<std::mutex> hold(k.lock);
    k.Adopt();
    std::erase_if(k.kept, [&](const Kept &e) {
        return e.address == entry.address && e.port == entry.port && e.source == entry.source;
    });
    k.kept.push_back(std::move(entry));
    if (k.reaping)
        return;
    // Without a thread to drop it, a connection is not kept.
    try {
        std::thread(Reap).detach();
        k.reaping = true;
    } catch (const std::system_error &) {
        k.kept.pop_back();
    }
}

} // namespace

DWORD ConnectAgent(const std::string &machine, Use use,
                   std::shared_ptr<net::AgentConnection> *agent) {
    const std::string bare = machine.compare(0, 2, "\\\\") == 0 ? machine.substr(2) : machine;
    if (bare.empty() || bare.find('\\') != std::string::npos)
        return ERROR_INVALID_NAME;
    NodeNetwork network;
    if (const DWORD error = ReadNodeNetwork(&network); error != ERROR_SUCCESS)
        return error;
    uint32_t address = 0;
    if (winsock::LookupFirstAddress(bare, &address) != ERROR_SUCCESS)
        return ERROR_BAD_NETPATH;
    net::KeyFile key;
    std::string why;
    if (net::LoadKeyFile(ClusterKeyPath(), &key, &why) != ERROR_SUCCESS)
        return ERROR_ACCESS_DENIED;
    uint32_t source = 0;
    if (!ParseDottedQuad(network.address, &source))
        source = 0;
    if (auto kept = Reuse(address, network.agent_port, source, key.key, use)) {
        *agent = std::move(kept);
        return ERROR_SUCCESS;
    }
    std::unique_ptr<net::AgentConnection> opened;
    if (const DWORD error = net::AgentConnection::Open(address, network.agent_port, source, key.key,
                                                       net::kConnectLimit, &opened);
        error != ERROR_SUCCESS)
        return error;
    *agent = std::move(opened);
    if (use == Use::Shared)
        Keep(Kept{address, network.agent_port, source, key.key, *agent});
    return ERROR_SUCCESS;
}

} // namespace tobjplat::remote
