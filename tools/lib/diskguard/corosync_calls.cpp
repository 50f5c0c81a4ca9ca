/*
 * Resolves the Corosync client calls with dlopen and dlsym into one table. The first LoadCorosync
 * runs Load, which publishes the table in g_calls or leaves that null with the reason in g_why;
 * later callers get the same outcome, so a failed load is not tried again.
 */
#include "diskguard/corosync_calls.h"

#include <dlfcn.h>

#include <mutex>

#ifndef TOBJ_LIBCPG
#error "TOBJ_LIBCPG: the file name (soname) of libcpg"
#endif
#ifndef TOBJ_LIBQUORUM
#error "TOBJ_LIBQUORUM: the file name (soname) of libquorum"
#endif

namespace diskguard {
namespace {

std::once_flag g_once;
// Set only after every call is resolved, so a non-null table has no null entry.
const CorosyncCalls *g_calls = nullptr;
std::string g_why;

// The call `name` of `library` into *call; false (with g_why) when it is missing.
template <typename Call> bool Resolve(void *library, const char *name, Call *call) {
    *call = reinterpret_cast<Call>(dlsym(library, name));
    if (*call == nullptr)
        g_why = std::string("the Corosync call ") + name + " can't be found";
    return *call != nullptr;
}

void Load() {
    // Kept for the life of the process: a detached group thread may still use them.
    void *cpg = dlopen(TOBJ_LIBCPG, RTLD_NOW | RTLD_LOCAL);
    // Skipped when libcpg failed, so that dlerror below still tells of that first failure.
    void *quorum = cpg != nullptr ? dlopen(TOBJ_LIBQUORUM, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (quorum == nullptr) {
        const char *error = dlerror();
        g_why = std::string("the Corosync client libraries can't be loaded: ") + (error ? error : "?");
        return;
    }
    static CorosyncCalls calls;
    // The chain stops at the first missing call, which is the one g_why names.
    if (Resolve(cpg, "cpg_model_initialize", &calls.cpg_model_initialize) &&
        Resolve(cpg, "cpg_local_get", &calls.cpg_local_get) &&
        Resolve(cpg, "cpg_context_get", &calls.cpg_context_get) &&
        Resolve(cpg, "cpg_context_set", &calls.cpg_context_set) &&
        Resolve(cpg, "cpg_fd_get", &calls.cpg_fd_get) && Resolve(cpg, "cpg_join", &calls.cpg_join) &&
        Resolve(cpg, "cpg_dispatch", &calls.cpg_dispatch) &&
        Resolve(cpg, "cpg_finalize", &calls.cpg_finalize) &&
        Resolve(quorum, "quorum_initialize", &calls.quorum_initialize) &&
        Resolve(quorum, "quorum_getquorate", &calls.quorum_getquorate) &&
        Resolve(quorum, "quorum_finalize", &calls.quorum_finalize))
        g_calls = &calls;
}

} // namespace

const CorosyncCalls *LoadCorosync(std::string *why) {
    // Concurrent first callers wait here until Load has finished, so the reads below need no lock.
    std::call_once(g_once, Load);
    if (g_calls == nullptr)
        *why = g_why;
    return g_calls;
}

} // namespace diskguard
