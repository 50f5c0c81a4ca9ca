// The host-local guard: an exclusive flock(2) of each disk of the node, as
// util-linux and udev lock a whole disk device. Every node of the host sorts
// the disks by device and inode, so two nodes that share disks take their
// locks in one order and never wait for each other in a circle.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <tuple>

#include "diskguard/guard_private.h"

namespace diskguard {
namespace {

// How often a lock held by another process is tried again.
constexpr std::chrono::milliseconds kRetry{5};

struct Lock {
    std::string path;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};

class DiskLocks : public Guard {
public:
    explicit DiskLocks(std::vector<Lock> locks) : locks_(std::move(locks)) {}
    ~DiskLocks() override {
        for (const Lock &l : locks_)
            close(l.fd);
    }
    DiskLocks(const DiskLocks &) = delete;
    DiskLocks &operator=(const DiskLocks &) = delete;

private:
    std::vector<Lock> locks_;
};

// Opens each path once per file (two paths of one file lock one inode).
std::vector<Lock> OpenDisks(const std::vector<std::string> &paths) {
    std::vector<Lock> locks;
    for (const std::string &path : paths) {
        Lock l{path, open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
        struct stat st = {};
        if (l.fd < 0)
            continue;
        if (fstat(l.fd, &st) != 0) {
            close(l.fd);
            continue;
        }
        l.dev = st.st_dev;
        l.ino = st.st_ino;
        const bool seen = std::any_of(locks.begin(), locks.end(), [&l](const Lock &o) {
            return o.dev == l.dev && o.ino == l.ino;
        });
        if (seen)
            close(l.fd);
        else
            locks.push_back(l);
    }
    std::sort(locks.begin(), locks.end(), [](const Lock &a, const Lock &b) {
        return std::tie(a.dev, a.ino) < std::tie(b.dev, b.ino);
    });
    return locks;
}

} // namespace

Taken TakeDiskLocks(const std::vector<std::string> &paths, std::chrono::milliseconds limit,
                    const Waiting &waiting) {
    std::vector<Lock> locks = OpenDisks(paths);
    auto guard = std::make_unique<DiskLocks>(locks); // closes them all on every way out
    const Clock::time_point begun = Clock::now();
    const Clock::time_point deadline = begun + limit;
    auto told = std::chrono::seconds(0);
    for (const Lock &l : locks) {
        while (flock(l.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return Taken{nullptr, "cannot lock " + l.path + ": " + std::strerror(errno)};
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                return Taken{nullptr, NotHadWithin(limit) + " (another process of this host holds " +
                                          l.path + ")"};
            const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - begun);
            if (waiting && waited > told) {
                told = waited;
                waiting("another process of this host holds " + l.path, waited);
            }
            std::this_thread::sleep_for(kRetry);
        }
    }
    return Taken{std::move(guard), ""};
}

} // namespace diskguard
