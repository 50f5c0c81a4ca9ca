// The cluster-wide guard: a place in a Corosync closed process group. Corosync's
// client calls wait without limit for an answer, so the place is joined, waited
// for and held by a thread of its own, which the taker waits for until its
// deadline; a thread left behind by a Corosync that does not answer owns what
// it touches and gives its place up as soon as it can. The place is given up
// by closing the handle (cpg_finalize, which does not wait for Corosync): the
// group drops a member whose connection ends. The Corosync calls are loaded
// at the first take (corosync_calls.h).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "diskguard/corosync_calls.h"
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
    std::string why;
    const CorosyncCalls *cs = LoadCorosync(&why);
    void *context = nullptr;
    if (cs == nullptr || cs->cpg_context_get(handle, &context) != CS_OK || context == nullptr)
        return;
    std::vector<Member> now;
    for (size_t i = 0; i < member_entries; ++i)
        now.push_back(Member{members[i].nodeid, members[i].pid});
    static_cast<JoinQueue *>(context)->Apply(now, MovedOf(left, left_entries),
                                             MovedOf(joined, joined_entries));
}

// A group connection made ready ahead of a process's next take. Corosync
// takes some milliseconds to set a connection up (its shared-memory rings),
// several times the join itself; a process that takes the guard again and
// again (the link manager, at every regeneration) has the next one opened on
// a thread of its own while it holds the guard, off the path of the next take.
// A connection can't join the group a second time, so each take needs its own.
struct ReadyGroup {
    std::mutex lock;
    bool wanted = false;  // PrepareEachNextTake
    bool opening = false; // a thread opens one
    cpg_handle_t handle = 0;
};

ReadyGroup &Ready() {
    static auto *ready = new ReadyGroup; // kept until the process ends
    return *ready;
}

cpg_handle_t TakeReady() {
    const std::lock_guard<std::mutex> hold(Ready().lock);
    return std::exchange(Ready().handle, 0);
}

// One handle, joined to the group, with its view of the group's order.
class Place {
public:
    explicit Place(const CorosyncCalls &cs) : cs_(cs) {}
    ~Place() {
        if (handle_ != 0)
            cs_.cpg_finalize(handle_);
    }
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;

    // "" once joined; else why not. A connection made ready ahead is used
    // first; when it fails (its Corosync may have been restarted since), the
    // join is made again on a new one.
    std::string Join(const std::string &group, Clock::time_point deadline) {
        handle_ = TakeReady();
        if (handle_ != 0) {
            if (JoinOn(group, deadline).empty())
                return "";
            cs_.cpg_finalize(handle_);
            handle_ = 0;
        }
        if (const cs_error_t error = Open(cs_, &handle_); error != CS_OK) {
            handle_ = 0;
            return CorosyncWhy("cpg_model_initialize", error);
        }
        return JoinOn(group, deadline);
    }

    // A new connection into *handle.
    static cs_error_t Open(const CorosyncCalls &cs, cpg_handle_t *handle) {
        cpg_model_v1_data_t model = {};
        model.model = CPG_MODEL_V1;
        model.cpg_confchg_fn = OnChange;
        return cs.cpg_model_initialize(handle, CPG_MODEL_V1, reinterpret_cast<cpg_model_data_t *>(&model),
                                       nullptr);
    }

    // Takes in the changes that have come, waiting for one at most `wait`, or
    // until `wake` is readable.
    cs_error_t Dispatch(std::chrono::milliseconds wait, int wake) {
        pollfd ready[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(ready, wake >= 0 ? 2 : 1, static_cast<int>(wait.count())) <= 0 ||
            ready[0].revents == 0)
            return CS_OK;
        return cs_.cpg_dispatch(handle_, CS_DISPATCH_ALL);
    }

    const JoinQueue &queue() const { return *queue_; }

private:
    std::string JoinOn(const std::string &group, Clock::time_point deadline) {
        unsigned int local = 0;
        cs_error_t error = cs_.cpg_local_get(handle_, &local);
        if (error != CS_OK)
            return CorosyncWhy("cpg_local_get", error);
        queue_ = std::make_unique<JoinQueue>(Member{local, static_cast<uint32_t>(getpid())});
        if ((error = cs_.cpg_context_set(handle_, queue_.get())) != CS_OK)
            return CorosyncWhy("cpg_context_set", error);
        if ((error = cs_.cpg_fd_get(handle_, &fd_)) != CS_OK)
            return CorosyncWhy("cpg_fd_get", error);
        cpg_name name = {};
        name.length = static_cast<uint32_t>(group.copy(name.value, sizeof name.value));
        // Corosync asks to try again while its membership settles.
        while ((error = cs_.cpg_join(handle_, &name)) == CS_ERR_TRY_AGAIN && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return error == CS_OK ? "" : CorosyncWhy("cpg_join", error);
    }

    const CorosyncCalls &cs_;
    cpg_handle_t handle_ = 0;
    int fd_ = -1;
    std::unique_ptr<JoinQueue> queue_;
};

// Opens the next take's connection on a thread of its own, when the process
// asked for that and none is ready or on its way.
void PrepareNextTake(const CorosyncCalls &cs) {
    {
        const std::lock_guard<std::mutex> hold(Ready().lock);
        if (!Ready().wanted || Ready().opening || Ready().handle != 0)
            return;
        Ready().opening = true;
    }
    std::thread([&cs] {
        cpg_handle_t handle = 0;
        if (Place::Open(cs, &handle) != CS_OK)
            handle = 0;
        const std::lock_guard<std::mutex> hold(Ready().lock);
        Ready().handle = handle;
        Ready().opening = false;
    }).detach();
}

// Whether this node is in the quorate part of the cluster: a node cut off
// alone sees every other member leave and must not write for all of them.
// One connection serves every look of a take.
class Quorum {
public:
    explicit Quorum(const CorosyncCalls &cs) : cs_(cs) {}
    ~Quorum() { Close(); }
    Quorum(const Quorum &) = delete;
    Quorum &operator=(const Quorum &) = delete;

    // A connection that fails is opened again once: its Corosync may have
    // been restarted since the last look.
    std::string Quorate(bool *quorate) {
        const bool kept = open_;
        cs_error_t error = Look(quorate);
        if (error != CS_OK && kept) {
            Close();
            error = Look(quorate);
        }
        return error == CS_OK ? "" : CorosyncWhy(open_ ? "quorum_getquorate" : "quorum_initialize", error);
    }

private:
    cs_error_t Look(bool *quorate) {
        if (!open_) {
            quorum_callbacks_t callbacks = {};
            uint32_t type = 0;
            if (const cs_error_t error = cs_.quorum_initialize(&handle_, &callbacks, &type); error != CS_OK)
                return error;
            open_ = true;
        }
        int yes = 0;
        const cs_error_t error = cs_.quorum_getquorate(handle_, &yes);
        *quorate = yes != 0;
        return error;
    }
    void Close() {
        if (open_)
            cs_.quorum_finalize(handle_);
        open_ = false;
    }

    const CorosyncCalls &cs_;
    quorum_handle_t handle_ = 0;
    bool open_ = false;
};

// The quorum connection that a process keeps for its later takes (a service
// takes the guard again and again). A take uses it while no other take of the
// process does (nor a thread left behind on a Corosync that stopped answering);
// one that finds it in use asks over a connection of its own.
struct KeptQuorum {
    std::mutex in_use;
    std::optional<Quorum> quorum;
};

KeptQuorum &Kept() {
    static auto *kept = new KeptQuorum; // kept until the process ends
    return *kept;
}

std::string Ahead(const std::vector<Member> &ahead) {
    const Member &first = ahead.front();
    const std::string who = "pid " + std::to_string(first.pid) + " on node " + std::to_string(first.node);
    if (ahead.size() == 1)
        return "1 process ahead: " + who;
    return std::to_string(ahead.size()) + " processes ahead, the first " + who;
}

enum class State { Waiting, Held, Failed };

// What the group's thread and its taker share. The pipe wakes the thread when
// the taker gives up or lets the guard go.
struct Shared {
    Shared() {
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            wake[0] = wake[1] = -1;
    }
    ~Shared() {
        for (int fd : wake)
            if (fd >= 0)
                close(fd);
    }
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;

    // The taker is done with the thread: it gave up, or let the guard go.
    void Done() {
        {
            const std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        const char byte = 1;
        if (wake[1] >= 0 && write(wake[1], &byte, 1) < 0) {
            // The pipe is full: the thread is woken already.
        }
    }
    bool IsDone() {
        const std::lock_guard<std::mutex> hold(lock);
        return done;
    }
    // Waits (bounded) for the thread to end, then joins it or, when Corosync
    // does not answer it, leaves it behind.
    static void End(const std::shared_ptr<Shared> &shared, std::thread *worker) {
        std::unique_lock<std::mutex> hold(shared->lock);
        const bool ended = shared->changed.wait_for(hold, kEndWait, [&] { return shared->ended; });
        hold.unlock();
        if (ended)
            worker->join();
        else
            worker->detach();
    }

    std::mutex lock;
    std::condition_variable changed;
    State state = State::Waiting;
    std::string what = "joining the group"; // what it waits for
    std::string why;                        // State::Failed
    bool done = false;
    bool ended = false; // the thread has given its place up
    int wake[2] = {-1, -1};
};

// The place held: the group's thread keeps taking in the group's changes, so
// that Corosync never finds this member's queue full, until the guard goes.
class GroupGuard : public Guard {
public:
    GroupGuard(std::shared_ptr<Shared> shared, std::thread worker)
        : shared_(std::move(shared)), worker_(std::move(worker)) {}
    ~GroupGuard() override {
        shared_->Done();
        Shared::End(shared_, &worker_);
    }
    GroupGuard(const GroupGuard &) = delete;
    GroupGuard &operator=(const GroupGuard &) = delete;

private:
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

// Waits at most `wait`, or until `wake` is readable.
void Pause(std::chrono::milliseconds wait, int wake) {
    pollfd ready = {wake, POLLIN, 0};
    if (wake < 0 || poll(&ready, 1, static_cast<int>(wait.count())) < 0)
        std::this_thread::sleep_for(wait);
}

// Joins the group and waits for the first place; then holds it until the taker
// is done. A node outside the quorate part takes no place, and gives up one it
// has: it could not go on from the first place, and would stand there ahead of
// the members that can (a node whose link flaps leaves and joins again and
// again, each time ahead of those that waited meanwhile).
void Run(const std::shared_ptr<Shared> &shared, const std::string &group, Clock::time_point deadline) {
    const auto set = [&shared](State state, const std::string &text) {
        const std::lock_guard<std::mutex> hold(shared->lock);
        shared->state = state;
        (state == State::Failed ? shared->why : shared->what) = text;
        shared->changed.notify_all();
    };
    std::string why;
    const CorosyncCalls *cs = LoadCorosync(&why);
    std::unique_lock<std::mutex> kept(Kept().in_use, std::try_to_lock);
    std::optional<Quorum> own;
    Quorum *quorum = nullptr;
    if (cs != nullptr && kept.owns_lock()) {
        if (!Kept().quorum)
            Kept().quorum.emplace(*cs);
        quorum = &*Kept().quorum;
    } else if (cs != nullptr) {
        quorum = &own.emplace(*cs);
    }
    std::unique_ptr<Place> place;
    bool held = false;
    while (why.empty() && !shared->IsDone()) {
        if (!held) {
            bool quorate = false;
            if (why = quorum->Quorate(&quorate); !why.empty())
                break;
            if (!quorate) {
                place.reset();
                set(State::Waiting, "this node is not in the quorate part of the cluster");
                Pause(kTick, shared->wake[0]);
                continue;
            }
            if (!place) {
                set(State::Waiting, "joining the group");
                place = std::make_unique<Place>(*cs);
                if (why = place->Join(group, deadline); !why.empty())
                    break;
            }
        }
        if (const cs_error_t error = place->Dispatch(kTick, shared->wake[0]); error != CS_OK) {
            why = CorosyncWhy("cpg_dispatch", error);
            break;
        }
        if (held)
            continue;
        const JoinQueue &queue = place->queue();
        if (queue.lost()) {
            why = "this process was dropped from the group";
            break;
        }
        if (queue.merged()) {
            // Partitions merged: take a place in the one order of the whole group.
            set(State::Waiting, "joining the group again after partitions merged");
            place.reset();
            continue;
        }
        if (!queue.first()) {
            if (queue.joined())
                set(State::Waiting, Ahead(queue.ahead()));
            continue;
        }
        bool quorate = false;
        if (why = quorum->Quorate(&quorate); !why.empty())
            break;
        if (!quorate)
            continue; // the place is given up at the top
        held = true;
        if (kept.owns_lock())
            kept.unlock(); // a later take of this process may ask meanwhile
        set(State::Held, "");
        PrepareNextTake(*cs);
    }
    // A held place whose Corosync went away holds nothing more: nobody else
    // can be let in through this node's Corosync either.
    if (!why.empty() && !held)
        set(State::Failed, why);
    place.reset();
    const std::lock_guard<std::mutex> hold(shared->lock);
    shared->ended = true;
    shared->changed.notify_all();
}

} // namespace

void PrepareEachNextTake() {
    const std::lock_guard<std::mutex> hold(Ready().lock);
    Ready().wanted = true;
}

Taken TakeGroupPlace(const std::string &group, std::chrono::milliseconds limit, const Waiting &waiting) {
    const Clock::time_point begun = Clock::now();
    const Clock::time_point deadline = begun + limit;
    auto shared = std::make_shared<Shared>();
    std::thread worker(Run, shared, group, deadline);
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
    const State state = shared->state;
    Taken taken;
    if (state == State::Failed)
        taken.why = shared->why;
    else if (state == State::Waiting)
        taken.why = NotHadWithin(limit) + " (" + shared->what + ")";
    hold.unlock();
    if (state == State::Held) {
        taken.guard = std::make_unique<GroupGuard>(shared, std::move(worker));
        return taken;
    }
    shared->Done();
    Shared::End(shared, &worker);
    return taken;
}

} // namespace diskguard
