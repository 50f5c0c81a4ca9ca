// RegConnectRegistryA of the test program (see remote_registry.h).
#include "remote_registry.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

namespace clustertest {
namespace {

// Answers RegConnectRegistryA for declared machine names with a handle on this node's own registry
// and passes other calls to the next definition. A RemoteMachines object installs the shared state
// for its lifetime; the function records in it each handle it gives out, and made() and open()
// report from that record. The lock guards the state.
struct State {
    std::vector<std::string> answering;
    std::vector<HKEY> given;
};

std::mutex g_lock;
// Null while no RemoteMachines object lives, and then connections go to the platform.
State *g_state = nullptr;

} // namespace

RemoteMachines::RemoteMachines(std::vector<std::string> answering) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_state = new State{std::move(answering), {}};
}

RemoteMachines::~RemoteMachines() {
    std::lock_guard<std::mutex> hold(g_lock);
    delete g_state;
    g_state = nullptr;
}

unsigned RemoteMachines::made() const {
    std::lock_guard<std::mutex> hold(g_lock);
    return static_cast<unsigned>(g_state->given.size());
}

unsigned RemoteMachines::open() const {
    std::vector<HKEY> given;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        given = g_state->given;
    }
    // A handle the reader closed is no handle any more: a second open of its
    // key would succeed, but querying the closed one fails.
    unsigned open = 0;
    for (HKEY key : given) {
        // A live handle reports the name as not found, so any code but ERROR_INVALID_HANDLE counts
        // as open.
        if (RegQueryValueExA(key, "no such value", nullptr, nullptr, nullptr, nullptr) !=
            ERROR_INVALID_HANDLE)
            ++open;
    }
    return open;
}

} // namespace clustertest

extern "C" LONG WINAPI RegConnectRegistryA(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
    using clustertest::g_state;
    using Next = LONG (*)(LPCSTR, HKEY, PHKEY);
    // RTLD_NEXT skips this definition; a plain lookup could find it again and recurse without end.
    static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "RegConnectRegistryA"));
    {
        std::lock_guard<std::mutex> hold(clustertest::g_lock);
        if (lpMachineName == nullptr || g_state == nullptr ||
            std::find(g_state->answering.begin(), g_state->answering.end(), lpMachineName) ==
                g_state->answering.end())
            return next(lpMachineName, hKey, phkResult);
    }
    *phkResult = nullptr;
    HKEY key = nullptr;
    const LONG error = RegOpenKeyA(hKey, nullptr, &key);
    // A failed open is not recorded, so made() counts successes only.
    if (error != ERROR_SUCCESS)
        return error;
    std::lock_guard<std::mutex> hold(clustertest::g_lock);
    g_state->given.push_back(key);
    *phkResult = key;
    return ERROR_SUCCESS;
}
