// The Corosync client calls of the group guard, loaded when a guard is first
// taken on a node whose membership is Corosync's: every other run of a program
// (a listing, a node with the static node list) is spared loading libcpg,
// libquorum and what they pull in (libqb, libsystemd, libgcrypt, the
// compression libraries) at its start.
#pragma once

#include <string>

#include <corosync/cpg.h>
#include <corosync/quorum.h>

namespace diskguard {

struct CorosyncCalls {
    decltype(&::cpg_model_initialize) cpg_model_initialize;
    decltype(&::cpg_local_get) cpg_local_get;
    decltype(&::cpg_context_get) cpg_context_get;
    decltype(&::cpg_context_set) cpg_context_set;
    decltype(&::cpg_fd_get) cpg_fd_get;
    decltype(&::cpg_join) cpg_join;
    decltype(&::cpg_dispatch) cpg_dispatch;
    decltype(&::cpg_finalize) cpg_finalize;
    decltype(&::quorum_initialize) quorum_initialize;
    decltype(&::quorum_getquorate) quorum_getquorate;
    decltype(&::quorum_finalize) quorum_finalize;
};

// The calls, loaded once for the process; null with *why when the libraries
// or one of the calls can't be had.
const CorosyncCalls *LoadCorosync(std::string *why);

} // namespace diskguard
