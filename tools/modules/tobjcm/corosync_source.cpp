// The membership from Corosync: the local node id (cpg), the current members
// (the quorum service's view) and their names (cmap's node list).
//
// A session holds the quorum and cmap services open for the life of the
// process (the library is never unmapped: linked with -z nodelete), the
// quorum service telling each change of the members as it happens. A query
// takes in what Corosync has told since the last one, without waiting, and
// answers from the session; names are read again only when the members
// changed. Corosync's client calls that ask and wait for an answer wait
// without limit, so they (the session's opening, the reading of names) run on
// a thread of their own and the caller waits for it until a deadline; a
// thread left behind by a Corosync that does not answer owns the session it
// works on, which no later query uses. A session that Corosync closed (it
// stopped or restarted) is dropped and a new one opened. A forked child
// starts without one: the parent's connections are not its own.
#include <poll.h>
#include <unistd.h>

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

Cause CorosyncFailure(const std::string &what, cs_error_t error) {
    if (error == CS_ERR_LIBRARY)
        return Cause{kCatMembership, "corosync", "Corosync is not running on this node",
                     DWORD(error)};
    return Cause{kCatMembership, "corosync", what + " failed (cs_error " +
                                                 std::to_string(int(error)) + ")",
                 DWORD(error)};
}

// The members as the quorum service last told them.
struct MemberView {
    bool seen = false;
    std::vector<uint32_t> ids;
};

void OnQuorum(quorum_handle_t handle, uint32_t, struct quorum_ring_id, uint32_t entries,
              const uint32_t *list) {
    void *context = nullptr;
    if (quorum_context_get(handle, const_cast<const void **>(&context)) != CS_OK || !context)
        return;
    auto *view = static_cast<MemberView *>(context);
    view->ids.assign(list, list + entries);
    view->seen = true;
}

struct Session {
    pid_t pid = getpid();
    bool quorum_open = false;
    bool cmap_open = false;
    quorum_handle_t quorum = 0;
    cmap_handle_t cmap = 0;
    int quorum_fd = -1;
    MemberView view;       // the quorum service's callback writes here
    Membership membership; // the answer, named for named_ids
    std::vector<uint32_t> named_ids;

    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session() {
        // A child's copy of its parent's session is not its own to close.
        if (pid != getpid())
            return;
        if (quorum_open)
            quorum_finalize(quorum);
        if (cmap_open)
            cmap_finalize(cmap);
    }
};

// The work of one query on its thread: the session opened (when new) and the
// members named.
struct Query {
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    bool ok = false;
    std::shared_ptr<Session> session;
    Cause why;
};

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

// Opens the quorum service, tracking the members from now on, and waits for
// its first list until `deadline`.
bool TrackMembers(Session *session, Clock::time_point deadline, Cause *why) {
    quorum_model_v1_data_t model = {};
    model.model = QUORUM_MODEL_V1;
    model.quorum_notify_fn = OnQuorum;
    uint32_t type = 0;
    cs_error_t error = quorum_model_initialize(&session->quorum, QUORUM_MODEL_V1,
                                               reinterpret_cast<quorum_model_data_t *>(&model),
                                               &type, &session->view);
    if (error != CS_OK) {
        *why = CorosyncFailure("quorum_model_initialize", error);
        return false;
    }
    session->quorum_open = true;
    error = quorum_trackstart(session->quorum, CS_TRACK_CURRENT | CS_TRACK_CHANGES);
    if (error == CS_OK)
        error = quorum_fd_get(session->quorum, &session->quorum_fd);
    while (error == CS_OK && !session->view.seen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready = {session->quorum_fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0) {
            error = CS_ERR_TIMEOUT;
            break;
        }
        error = quorum_dispatch(session->quorum, CS_DISPATCH_ALL);
    }
    if (error != CS_OK) {
        *why = CorosyncFailure("the quorum service's member list", error);
        return false;
    }
    return true;
}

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
    const size_t start = status.find("ip(");
    const size_t end = start == std::string::npos ? start : status.find(')', start);
    return end == std::string::npos ? std::string() : status.substr(start + 3, end - start - 3);
}

// Each member's name: its node list entry's name or ring0_addr, else the first
// address Corosync knows for it.
bool Names(Session *session, Cause *why) {
    if (!session->cmap_open) {
        const cs_error_t error = cmap_initialize(&session->cmap);
        if (error != CS_OK) {
            *why = CorosyncFailure("cmap_initialize", error);
            return false;
        }
        session->cmap_open = true;
    }
    const cmap_handle_t cmap = session->cmap;
    std::vector<Member> entries;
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
    const std::vector<uint32_t> ids = session->view.ids;
    std::vector<Member> members;
    for (const uint32_t id : ids) {
        Member member{id, std::string()};
        for (const Member &entry : entries) {
            if (entry.id == id)
                member.name = entry.name;
        }
        if (member.name.empty())
            member.name = FirstIp(
                CmapText(cmap, "runtime.members." + std::to_string(id) + ".ip"));
        members.push_back(member);
    }
    session->membership.members = std::move(members);
    session->named_ids = ids;
    return true;
}

// A new session (null `session`) opened, or the members of one named again.
void RunQuery(const std::shared_ptr<Query> &query, std::shared_ptr<Session> session,
              Clock::time_point deadline) {
    Cause why;
    bool ok = true;
    if (!session) {
        session = std::make_shared<Session>();
        ok = LocalNode(&session->membership, &why) && TrackMembers(session.get(), deadline, &why);
    }
    ok = ok && Names(session.get(), &why);
    std::lock_guard<std::mutex> hold(query->lock);
    query->ok = ok;
    query->session = ok ? std::move(session) : nullptr;
    query->why = std::move(why);
    query->done = true;
    query->done_signal.notify_all();
}

// The process's session and its users, one query at a time.
struct Keeper {
    std::mutex lock;
    std::shared_ptr<Session> session;
};

// Never destroyed, as the session it holds lives as long as the process.
Keeper &Kept() {
    static Keeper *keeper = new Keeper;
    return *keeper;
}

// What Corosync told the session since the last query, taken in without
// waiting. False when Corosync closed it.
bool Catchup(Session &session) {
    for (;;) {
        pollfd ready = {session.quorum_fd, POLLIN, 0};
        const int n = poll(&ready, 1, 0);
        if (n == 0)
            return true;
        if (n < 0 || (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return false;
        if (quorum_dispatch(session.quorum, CS_DISPATCH_ALL) != CS_OK)
            return false;
    }
}

// Runs a query on its thread, for the session (null: a new one), until the
// deadline.
bool Ask(std::shared_ptr<Session> session, std::shared_ptr<Session> *answered, Cause *why) {
    auto query = std::make_shared<Query>();
    const Clock::time_point deadline = Clock::now() + kDeadline;
    std::thread worker(RunQuery, query, std::move(session), deadline);
    std::unique_lock<std::mutex> hold(query->lock);
    if (!query->done_signal.wait_until(hold, deadline + std::chrono::milliseconds(200),
                                       [&] { return query->done; })) {
        hold.unlock();
        worker.detach();
        *why = Cause{kCatMembership, "corosync",
                     "Corosync did not answer within " + std::to_string(kDeadline.count()) + " s",
                     DWORD(CS_ERR_TIMEOUT)};
        return false;
    }
    hold.unlock();
    worker.join();
    if (!query->ok) {
        *why = query->why;
        return false;
    }
    *answered = query->session;
    return true;
}

} // namespace

bool ReadCorosyncMembership(Membership *out, Cause *why) {
    Keeper &keeper = Kept();
    std::lock_guard<std::mutex> hold(keeper.lock);
    std::shared_ptr<Session> session = std::move(keeper.session);
    if (session && (session->pid != getpid() || !Catchup(*session)))
        session.reset();
    // A session that was of use until now is asked once more afresh when it
    // fails: Corosync may have restarted since.
    if (!session || session->view.ids != session->named_ids) {
        const bool renamed = session != nullptr;
        std::shared_ptr<Session> answered;
        if (!Ask(session, &answered, why) && !(renamed && Ask(nullptr, &answered, why)))
            return false;
        session = std::move(answered);
    }
    if (session->membership.members.size() > kMaxNodes) {
        *why = Cause{kCatMembership, "corosync", "more members than the node list holds",
                     DWORD(CS_ERR_TOO_BIG)};
        return false;
    }
    *out = session->membership;
    keeper.session = std::move(session);
    return true;
}

} // namespace tobjcm
