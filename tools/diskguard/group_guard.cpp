// The cluster-wide guard: a place in a Corosync closed process group. Corosync's
// client calls wait without limit for an answer, so the joining and waiting run
// on a thread of their own, which the taker waits for until its deadline; a
// thread left behind by a Corosync that does not answer owns what it touches
// and gives its place up as soon as it gets one. Once held, the handle passes
// to the guard, whose release only closes it (cpg_finalize, which does not
// wait for Corosync): the group drops a member whose connection ends.
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <corosync/cpg.h>
#include <corosync/quorum.h>

#include "diskguard/guard_private.h"

namespace diskguard {
namespace {

// How often the waiting thread looks at its deadline and, when it is first in
// line on a node without quorum, at the quorum again.
constexpr std::chrono::milliseconds kTick{100};
// How long a taker that gives up waits for the thread to end before it leaves
// it behind.
constexpr std::chrono::milliseconds kEndWait{500};

std::string CorosyncWhy(const std::string &what, cs_error_t error) {
    if (error == CS_ERR_LIBRARY)
        return "Corosync is not running on this node";
    return what + " failed (cs_error " + std::to_string(static_cast<int>(error)) + ")";
}

Reason ReasonOf(uint32_t reason) {
    switch (reason) {
    case CPG_REASON_JOIN:
        return Reason::Join;
    case CPG_REASON_LEAVE:
        return Reason::Leave;
    case CPG_REASON_NODEDOWN:
        return Reason::NodeDown;
    case CPG_REASON_NODEUP:
        return Reason::NodeUp;
    case CPG_REASON_PROCDOWN:
        return Reason::ProcDown;
    default:
        return Reason::Other;
    }
}

std::vector<Moved> MovedOf(const cpg_address *list, size_t entries) {
    std::vector<Moved> moved;
    for (size_t i = 0; i < entries; ++i)
        moved.push_back(Moved{Member{list[i].nodeid, list[i].pid}, ReasonOf(list[i].reason)});
    return moved;
}

void OnChange(cpg_handle_t handle, const cpg_name *, const cpg_address *members,
              size_t member_entries, const cpg_address *left, size_t left_entries,
              const cpg_address *joined, size_t joined_entries) {
    void *context = nullptr;
    if (cpg_context_get(handle, &context) != CS_OK || context == nullptr)
        return;
    std::vector<Member> now;
    for (size_t i = 0; i < member_entries; ++i)
        now.push_back(Member{members[i].nodeid, members[i].pid});
    static_cast<JoinQueue *>(context)->Apply(now, MovedOf(left, left_entries),
                                             MovedOf(joined, joined_entries));
}

// One handle, joined to the group, with its view of the group's order.
class Place {
public:
    Place() = default;
    ~Place() {
        if (handle_ != 0)
            cpg_finalize(handle_);
    }
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;

    // "" once joined; else why not.
    std::string Join(const std::string &group, Clock::time_point deadline) {
        cpg_model_v1_data_t model = {};
        model.model = CPG_MODEL_V1;
        model.cpg_confchg_fn = OnChange;
        cs_error_t error = cpg_model_initialize(&handle_, CPG_MODEL_V1,
                                                reinterpret_cast<cpg_model_data_t *>(&model), nullptr);
        if (error != CS_OK) {
            handle_ = 0;
            return CorosyncWhy("cpg_model_initialize", error);
        }
        unsigned int local = 0;
        if ((error = cpg_local_get(handle_, &local)) != CS_OK)
            return CorosyncWhy("cpg_local_get", error);
        queue_ = std::make_unique<JoinQueue>(Member{local, static_cast<uint32_t>(getpid())});
        if ((error = cpg_context_set(handle_, queue_.get())) != CS_OK)
            return CorosyncWhy("cpg_context_set", error);
        if ((error = cpg_fd_get(handle_, &fd_)) != CS_OK)
            return CorosyncWhy("cpg_fd_get", error);
        cpg_name name = {};
        name.length = static_cast<uint32_t>(group.copy(name.value, sizeof name.value));
        // Corosync asks to try again while its membership settles.
        while ((error = cpg_join(handle_, &name)) == CS_ERR_TRY_AGAIN && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return error == CS_OK ? "" : CorosyncWhy("cpg_join", error);
    }

    // Takes in the changes that have come, waiting for one at most `wait`.
    cs_error_t Dispatch(std::chrono::milliseconds wait) {
        pollfd ready = {fd_, POLLIN, 0};
        const int n = poll(&ready, 1, static_cast<int>(wait.count()));
        if (n <= 0)
            return CS_OK;
        return cpg_dispatch(handle_, CS_DISPATCH_ALL);
    }

    const JoinQueue &queue() const { return *queue_; }

private:
    cpg_handle_t handle_ = 0;
    int fd_ = -1;
    std::unique_ptr<JoinQueue> queue_;
};

class GroupGuard : public Guard {
public:
    explicit GroupGuard(std::unique_ptr<Place> place) : place_(std::move(place)) {}

private:
    std::unique_ptr<Place> place_;
};

// Whether this node is in the quorate part of the cluster: a node cut off
// alone sees every other member leave and must not write for all of them.
std::string Quorate(bool *quorate) {
    quorum_handle_t handle = 0;
    quorum_callbacks_t callbacks = {};
    uint32_t type = 0;
    cs_error_t error = quorum_initialize(&handle, &callbacks, &type);
    if (error != CS_OK)
        return CorosyncWhy("quorum_initialize", error);
    int yes = 0;
    error = quorum_getquorate(handle, &yes);
    quorum_finalize(handle);
    if (error != CS_OK)
        return CorosyncWhy("quorum_getquorate", error);
    *quorate = yes != 0;
    return "";
}

std::string Ahead(const std::vector<Member> &ahead) {
    const Member &first = ahead.front();
    const std::string who = "pid " + std::to_string(first.pid) + " on node " + std::to_string(first.node);
    if (ahead.size() == 1)
        return "1 process ahead: " + who;
    return std::to_string(ahead.size()) + " processes ahead, the first " + who;
}

enum class State { Waiting, Held, Failed };

// What the waiting thread and its taker share.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    State state = State::Waiting;
    std::string what = "joining the group"; // what it waits for
    std::string why;                        // State::Failed
    std::unique_ptr<Place> place;           // State::Held, until the taker has it
    bool abandoned = false;                 // the taker gave up
    bool ended = false;                     // the thread is done
};

void Wait(const std::shared_ptr<Shared> &shared, const std::string &group, Clock::time_point deadline) {
    const auto fail = [&shared](const std::string &why) {
        const std::lock_guard<std::mutex> hold(shared->lock);
        shared->state = State::Failed;
        shared->why = why;
        shared->changed.notify_all();
    };
    const auto tell = [&shared](const std::string &what) {
        const std::lock_guard<std::mutex> hold(shared->lock);
        shared->what = what;
    };
    auto place = std::make_unique<Place>();
    std::string why = place->Join(group, deadline);
    while (why.empty()) {
        {
            const std::lock_guard<std::mutex> hold(shared->lock);
            if (shared->abandoned)
                break;
        }
        if (const cs_error_t error = place->Dispatch(kTick); error != CS_OK) {
            why = CorosyncWhy("cpg_dispatch", error);
            break;
        }
        const JoinQueue &queue = place->queue();
        if (queue.lost()) {
            why = "this process was dropped from the group";
            break;
        }
        if (queue.merged()) {
            // Partitions merged: take a place in the one order of the whole group.
            tell("joining the group again after partitions merged");
            place = std::make_unique<Place>();
            why = place->Join(group, deadline);
            continue;
        }
        if (!queue.first()) {
            if (queue.joined())
                tell(Ahead(queue.ahead()));
            continue;
        }
        bool quorate = false;
        if (why = Quorate(&quorate); !why.empty())
            break;
        if (!quorate) {
            tell("this node is not in the quorate part of the cluster");
            continue;
        }
        const std::lock_guard<std::mutex> hold(shared->lock);
        if (!shared->abandoned) {
            shared->state = State::Held;
            shared->place = std::move(place);
        }
        break;
    }
    if (!why.empty())
        fail(why);
    place.reset(); // gives the place up unless the taker has it
    const std::lock_guard<std::mutex> hold(shared->lock);
    shared->ended = true;
    shared->changed.notify_all();
}

} // namespace

Taken TakeGroupPlace(const std::string &group, std::chrono::milliseconds limit, const Waiting &waiting) {
    const Clock::time_point begun = Clock::now();
    const Clock::time_point deadline = begun + limit;
    auto shared = std::make_shared<Shared>();
    std::thread worker(Wait, shared, group, deadline);
    std::unique_lock<std::mutex> hold(shared->lock);
    while (shared->state == State::Waiting) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            break;
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - begun);
        const Clock::time_point next = std::min(deadline, begun + waited + std::chrono::seconds(1));
        if (!shared->changed.wait_until(hold, next, [&] { return shared->state != State::Waiting; }) &&
            waiting && next < deadline) {
            const std::string what = shared->what;
            hold.unlock();
            waiting(what, waited + std::chrono::seconds(1));
            hold.lock();
        }
    }
    Taken taken;
    if (shared->state == State::Held) {
        taken.guard = std::make_unique<GroupGuard>(std::move(shared->place));
    } else if (shared->state == State::Failed) {
        taken.why = shared->why;
    } else {
        shared->abandoned = true;
        taken.why = NotHadWithin(limit) + " (" + shared->what + ")";
    }
    // The thread ends at once unless Corosync does not answer it.
    const bool ended = shared->changed.wait_for(hold, kEndWait, [&] { return shared->ended; });
    hold.unlock();
    if (ended)
        worker.join();
    else
        worker.detach();
    return taken;
}

} // namespace diskguard
