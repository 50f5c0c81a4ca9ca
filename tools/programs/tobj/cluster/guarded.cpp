#include "tobj/cluster/guarded.h"

#include "tobj/tobj.h"

namespace tobj {

std::unique_ptr<diskguard::Guard> TakeDiskGuard(const std::string &command, std::chrono::seconds limit,
                                                const std::string &outcome) {
    const std::string kind = diskguard::KindOfNode();
    diskguard::Taken taken = diskguard::Take(
        limit, [&](const std::string &what, std::chrono::seconds waited) {
            if (waited.count() == 1 || waited.count() % 5 == 0)
                Complain(command + ": waiting for " + kind + " (" + std::to_string(waited.count()) +
                         " s): " + what);
        });
    if (!taken.guard)
        Complain(command + ": cannot take " + kind + ": " + taken.why + "; " + outcome);
    return std::move(taken.guard);
}

} // namespace tobj
