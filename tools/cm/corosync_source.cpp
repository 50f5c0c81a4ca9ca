// The membership from Corosync: the local node id (cpg), the current members
// (the quorum service's view) and their names (cmap's node list). Corosync's
// client calls wait without limit for an answer, so they run on a thread of
// their own and the caller waits for it until a deadline; a thread left behind
// by a Corosync that does not answer owns everything it touches, and the
// library is never unmapped (linked with -z nodelete), so it may finish later.
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <corosync/cmap.h>
#include <corosync/corodefs.h>
#include <corosync/cpg.h>
#include <corosync/quorum.h>

#include "cm_private.h"

namespace tobjcm {
namespace {

static_assert(kMaxNodes == PROCESSOR_COUNT_MAX, "the node list holds what Corosync allows");

using Clock = std::chrono::steady_clock;

// The longest a whole membership query may take; a live Corosync answers in
// about 30 ms.
constexpr std::chrono::seconds kDeadline{5};

// Shared by the waiting caller and the worker, each with its own shared_ptr, so it lives until the
// later of the two is through. The fields are written under the lock.
struct Query {
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    bool ok = false;
    Membership membership;
    Cause why;
};

// CS_ERR_LIBRARY is what a client gets when it can't connect to the service, so it has a plain
// message; other errors name the failed step and the number.
Cause CorosyncFailure(const std::string &what, cs_error_t error) {
    if (error == CS_ERR_LIBRARY)
        return Cause{kCatMembership, "corosync", "Corosync is not running on this node",
                     DWORD(error)};
    return Cause{kCatMembership, "corosync", what + " failed (cs_error " +
                                                 std::to_string(int(error)) + ")",
                 DWORD(error)};
}

// A flag apart from the ids, so that an empty list still counts as an answer and ends the wait in
// Members.
struct MemberView {
    bool seen = false;
    std::vector<uint32_t> ids;
};

// Called from within quorum_dispatch, on the worker's thread, so the view needs no lock. The ids
// are copied because the list belongs to the library. Whether the cluster has quorum is ignored:
// the members count either way.
void OnQuorum(quorum_handle_t handle, uint32_t, struct quorum_ring_id, uint32_t entries,
              const uint32_t *list) {
    void *context = nullptr;
    if (quorum_context_get(handle, const_cast<const void **>(&context)) != CS_OK || !context)
        return;
    auto *view = static_cast<MemberView *>(context);
    view->ids.assign(list, list + entries);
    view->seen = true;
}

// The connection joins no group and serves only to ask for the id, hence the empty callbacks. It
// is closed before the result is looked at, so both outcomes release it.
bool LocalNode(Membership *out, Cause *why) {
    cpg_handle_t cpg = 0;
    cpg_callbacks_t callbacks = {};
    cs_error_t error = cpg_initialize(&cpg, &callbacks);
    if (error != CS_OK) {
        *why = CorosyncFailure("cpg_initialize", error);
        return false;
    }
    unsigned int local = 0;
    error = cpg_local_get(cpg, &local);
    cpg_finalize(cpg);
    if (error != CS_OK) {
        *why = CorosyncFailure("cpg_local_get", error);
        return false;
    }
    out->local = local;
    out->hasLocal = true;
    return true;
}

// CS_TRACK_CURRENT asks for the present membership once. The answer comes as an event on the
// descriptor, and dispatching it runs OnQuorum, which fills the view.
bool Members(std::vector<uint32_t> *ids, Clock::time_point deadline, Cause *why) {
    MemberView view;
    quorum_handle_t quorum = 0;
    quorum_model_v1_data_t model = {};
    model.model = QUORUM_MODEL_V1;
    model.quorum_notify_fn = OnQuorum;
    uint32_t type = 0;
    cs_error_t error = quorum_model_initialize(
        &quorum, QUORUM_MODEL_V1, reinterpret_cast<quorum_model_data_t *>(&model), &type, &view);
    if (error != CS_OK) {
        *why = CorosyncFailure("quorum_model_initialize", error);
        return false;
    }
    int fd = -1;
    error = quorum_trackstart(quorum, CS_TRACK_CURRENT);
    if (error == CS_OK)
        error = quorum_fd_get(quorum, &fd);
    while (error == CS_OK && !view.seen) {
        // Worked out anew on each turn, so several wake-ups can't stretch the wait past the
        // deadline. The test for zero or less also keeps a negative time from poll, which would
        // take it as no limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0) {
            error = CS_ERR_TIMEOUT;
            break;
        }
        error = quorum_dispatch(quorum, CS_DISPATCH_ALL);
    }
    // Reached on success and failure alike. The session holds the address of the local view, so it
    // has to end before this function returns.
    quorum_finalize(quorum);
    if (error != CS_OK) {
        *why = CorosyncFailure("the quorum service's member list", error);
        return false;
    }
    *ids = view.ids;
    return true;
}

// A missing key and a failed call both give an empty string, which callers take as "no such
// entry". The library allocates the text, and the caller has to free it.
std::string CmapText(cmap_handle_t cmap, const std::string &key) {
    char *text = nullptr;
    if (cmap_get_string(cmap, key.c_str(), &text) != CS_OK || text == nullptr)
        return std::string();
    std::string copy(text);
    free(text);
    return copy;
}

// "r(0) ip(198.18.0.2) " gives 198.18.0.2.
std::string FirstIp(const std::string &status) {
    // In the example "ip(" is at 5 and the search for ")" starts there, passing over the one in
    // "r(0)" and finding 18; the address is the 18 - 5 - 3 = 10 characters from 8. Without either
    // mark the result is empty.
    const size_t start = status.find("ip(");
    const size_t end = start == std::string::npos ? start : status.find(')', start);
    return end == std::string::npos ? std::string() : status.substr(start + 3, end - start - 3);
}

// Each member's name: its node list entry's name or ring0_addr, else the first
// address Corosync knows for it.
bool Names(const std::vector<uint32_t> &ids, Membership *out, Cause *why) {
    cmap_handle_t cmap = 0;
    const cs_error_t error = cmap_initialize(&cmap);
    if (error != CS_OK) {
        *why = CorosyncFailure("cmap_initialize", error);
        return false;
    }
    std::vector<Member> entries;
    // Entries are numbered from 0, and the first without a ring0_addr ends the list. One that has
    // an address but no readable nodeid is only skipped.
    for (DWORD i = 0; i < kMaxNodes; ++i) {
        const std::string prefix = "nodelist.node." + std::to_string(i) + ".";
        uint32_t id = 0;
        const std::string ring0 = CmapText(cmap, prefix + "ring0_addr");
        if (ring0.empty())
            break;
        if (cmap_get_uint32(cmap, (prefix + "nodeid").c_str(), &id) != CS_OK)
            continue;
        std::string name = CmapText(cmap, prefix + "name");
        entries.push_back(Member{id, name.empty() ? ring0 : name});
    }
    // The quorum view decides who is a member; the node list only lends names. A member with no
    // name from either place is still added, with an empty name that GetNodeName reports later.
    for (const uint32_t id : ids) {
        Member member{id, std::string()};
        for (const Member &entry : entries) {
            if (entry.id == id)
                member.name = entry.name;
        }
        if (member.name.empty())
            member.name = FirstIp(
                CmapText(cmap, "runtime.members." + std::to_string(id) + ".ip"));
        out->members.push_back(member);
    }
    cmap_finalize(cmap);
    return true;
}

void RunQuery(const std::shared_ptr<Query> &query, Clock::time_point deadline) {
    // The queries fill locals without holding the lock. A wait that times out must take the lock
    // again before it returns, so holding it through a stuck call would block the caller too.
    Membership membership;
    Cause why;
    std::vector<uint32_t> ids;
    // Each step runs only if the one before succeeded, so the cause is that of the first failure.
    // Only Members watches the deadline; the others can block for longer, which the caller's own
    // wait covers.
    const bool ok = LocalNode(&membership, &why) && Members(&ids, deadline, &why) &&
                    Names(ids, &membership, &why);
    std::lock_guard<std::mutex> hold(query->lock);
    query->ok = ok;
    query->membership = std::move(membership);
    query->why = std::move(why);
    query->done = true;
    query->done_signal.notify_all();
}

} // namespace

bool ReadCorosyncMembership(Membership *out, Cause *why) {
    auto query = std::make_shared<Query>();
    const Clock::time_point deadline = Clock::now() + kDeadline;
    std::thread worker(RunQuery, query, deadline);
    std::unique_lock<std::mutex> hold(query->lock);
    // The extra 200 ms let the worker's own timeout arrive first: Members gives up at 5 s with a
    // cause that names the member list, and the caller stops waiting at 5.2 s.
    if (!query->done_signal.wait_until(hold, deadline + std::chrono::milliseconds(200),
                                       [&] { return query->done; })) {
        hold.unlock();
        // Destroying a thread that is neither joined nor detached would end the process. The
        // worker's own reference keeps the query alive for its late result.
        worker.detach();
        *why = Cause{kCatMembership, "corosync",
                     "Corosync did not answer within " + std::to_string(kDeadline.count()) + " s",
                     DWORD(CS_ERR_TIMEOUT)};
        return false;
    }
    hold.unlock();
    // Once the worker has ended nobody else touches the query, so the reads below need no lock.
    worker.join();
    if (!query->ok) {
        *why = query->why;
        return false;
    }
    // InitContext copies the members into an array of kMaxNodes without checking again, so this
    // limit protects the caller's buffer.
    if (query->membership.members.size() > kMaxNodes) {
        *why = Cause{kCatMembership, "corosync", "more members than the node list holds",
                     DWORD(CS_ERR_TOO_BIG)};
        return false;
    }
    *out = std::move(query->membership);
    return true;
}

} // namespace tobjcm
