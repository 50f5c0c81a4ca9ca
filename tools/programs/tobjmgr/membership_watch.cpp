// The quorum service's notifications, on a thread that waits on its
// descriptor and on a stop event.
#include "membership_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <corosync/quorum.h>

namespace tobjmgr {
namespace {

// Between tries to reach a Corosync that is not there.
constexpr int kRetryMs = 1000;

// What OnQuorum leaves for Run. Each connection gets its own, so seen starts out false after a
// reconnection.
struct View {
    bool seen = false; // a notification came since the connection
    std::vector<uint32_t> members;
};

// Called from within quorum_dispatch, so on the watch's own thread: the View needs no lock.
void OnQuorum(quorum_handle_t handle, uint32_t, struct quorum_ring_id, uint32_t entries,
              const uint32_t *list) {
    const void *context = nullptr;
    if (quorum_context_get(handle, &context) != CS_OK || context == nullptr)
        return;
    auto *view = static_cast<View *>(const_cast<void *>(context));
    view->members.assign(list, list + entries);
    // Joined compares the lists with set_difference, which needs both in order.
    std::sort(view->members.begin(), view->members.end());
    view->seen = true;
}

// Describes growth only; an empty string means nobody was added. From {1, 2} to {2, 3} it gives
// "node 3 joined" and passes over the node that left. From {1} to {1, 2, 3} it gives "this node
// rejoined 3 members", a count that includes this node.
std::string Joined(const std::vector<uint32_t> &before, const std::vector<uint32_t> &now) {
    std::vector<uint32_t> added;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    if (added.empty())
        return "";
    // Alone before, with others now: this node came back to them.
    if (before.size() <= 1 && now.size() > 1)
        return "this node rejoined " + std::to_string(now.size()) + " members";
    std::string text = added.size() == 1 ? "node " : "nodes ";
    for (size_t i = 0; i < added.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(added[i]);
    return text + " joined";
}

} // namespace

MembershipWatch::MembershipWatch(std::function<void(const std::string &)> grew,
                                 std::function<void(const std::string &)> log)
    : grew_(std::move(grew)), log_(std::move(log)) {}

MembershipWatch::~MembershipWatch() { Stop(); }

// On failure no thread exists and stop_fd_ stays negative, so a later Stop does nothing.
bool MembershipWatch::Start(std::string *why) {
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) {
        *why = "cannot make the membership watch's event (errno " + std::to_string(errno) + ")";
        return false;
    }
    thread_ = std::thread(&MembershipWatch::Run, this);
    return true;
}

// The event wakes Run from either of its polls. The join comes before the close so that the thread
// never polls a closed descriptor. A second call finds nothing left to do, which lets the
// destructor follow an explicit Stop.
void MembershipWatch::Stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (stop_fd_ >= 0)
        close(stop_fd_);
    stop_fd_ = -1;
}

void MembershipWatch::Run() {
    // Kept outside the loop so that growth during a lost connection still shows: {1, 2} before it
    // and {1, 2, 3} after it reports node 3.
    std::vector<uint32_t> last; // the last membership seen, across connections
    bool seen_any = false;      // the service's first view is no change
    bool told_absent = false;
    for (;;) {
        View view;
        quorum_handle_t quorum = 0;
        quorum_model_v1_data_t model = {};
        model.model = QUORUM_MODEL_V1;
        model.quorum_notify_fn = OnQuorum;
        uint32_t type = 0;
        // The address of view goes along as the context that OnQuorum fetches, so view must
        // outlive the handle; the paths below finalize the handle before view goes out of scope.
        cs_error_t error = quorum_model_initialize(
            &quorum, QUORUM_MODEL_V1, reinterpret_cast<quorum_model_data_t *>(&model), &type, &view);
        int fd = -1;
        if (error == CS_OK) {
            // CS_TRACK_CURRENT asks for the present membership, CS_TRACK_CHANGES for each later
            // one.
            error = quorum_trackstart(quorum, CS_TRACK_CHANGES | CS_TRACK_CURRENT);
            if (error == CS_OK)
                error = quorum_fd_get(quorum, &fd);
            if (error != CS_OK)
                quorum_finalize(quorum);
        }
        if (error != CS_OK) {
            // Said once per absence, not at every try; a connection that succeeds arms it again.
            if (!told_absent)
                log_("Corosync's membership can't be followed (cs_error " +
                     std::to_string(int(error)) + "); trying again every second");
            told_absent = true;
        } else {
            log_("following Corosync's membership");
            told_absent = false;
        }
        while (error == CS_OK) {
            // The stop event is looked at first, so it wins when both descriptors are ready.
            pollfd ready[2] = {{stop_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
            if (poll(ready, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                // A failed poll takes the same path as a lost connection: finalize, log, wait,
                // connect again.
                error = CS_ERR_LIBRARY;
            } else if (ready[0].revents != 0) {
                quorum_finalize(quorum);
                return;
            } else if (ready[1].revents != 0) {
                // Delivers all that is pending; of several notifications, view keeps the last
                // membership.
                error = quorum_dispatch(quorum, CS_DISPATCH_ALL);
            }
            if (error != CS_OK) {
                quorum_finalize(quorum);
                log_("lost Corosync's membership (cs_error " + std::to_string(int(error)) + ")");
                break;
            }
            if (!view.seen)
                continue;
            view.seen = false;
            // The first membership ever seen is only recorded, as there is nothing to compare it
            // with.
            const std::string grew = seen_any ? Joined(last, view.members) : std::string();
            // Updated on a shrink too, so a node that leaves and returns counts as joined.
            last = view.members;
            seen_any = true;
            if (!grew.empty())
                grew_(grew);
        }
        // The pause between tries, cut short by Stop. The event is never read, so one written
        // earlier still ends the thread here.
        pollfd stop = {stop_fd_, POLLIN, 0};
        if (poll(&stop, 1, kRetryMs) > 0)
            return;
    }
}

} // namespace tobjmgr
