/*
 * Manages the host-wide network state that clusters on one machine share or leave behind: the
 * unreachable route over the node range, and the namespaces, veth pairs and Corosync shared memory
 * files. The route is counted by holder files under /run/tobjkit: HoldRoute adds it for the first
 * holder, ReleaseRoute deletes it after the last, and a file lock keeps these steps apart between
 * processes. Teardown needs an order: processes end before their namespaces are deleted, and
 * namespaces go before links, as deleting them takes the veth pairs along. Names from Prefix carry
 * their maker's pid, by which RemoveLeftovers tells abandoned ones.
 */
#include "testbed/cluster_net.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "testbed/cluster.h"
#include "testbed/record.h"

namespace testbed::net {
namespace {

namespace fs = std::filesystem;

// Holds one file per holder, named after it and containing its maker's pid, next to .lock and the
// mark below.
constexpr const char *kHolders = "/run/tobjkit";
// Exists when HoldRoute itself added the route. A route found already in place gets no mark, so
// ReleaseRoute leaves it alone.
constexpr const char *kAddedMark = "/run/tobjkit/route-added-by-kit";
constexpr const char *kNamespaces = "/run/netns";
// How long links that go with their namespaces are waited for.
constexpr auto kLinkLimit = std::chrono::seconds(5);

// Signal 0 delivers nothing and just tests for the process; EPERM means that it exists but belongs
// to another user.
bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The lock of the holder registry, held for the object's life.
class RegistryLock {
public:
    // Blocks until the lock is free. flock belongs to the open file, so a second RegistryLock in
    // the same process would wait for the first one for good: code that holds one must not call
    // RouteHolders, HoldRoute or another function that takes it. O_CLOEXEC keeps the ip commands
    // run meanwhile from inheriting the lock.
    RegistryLock() {
        std::error_code ec;
        fs::create_directories(kHolders, ec);
        fd_ = open((std::string(kHolders) + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~RegistryLock() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The pid in a name made by Prefix ("tk<pid>x<n>..."), 0 for other names.
pid_t OwnerOf(const std::string &name) {
    // "tk4711x2n3" gives 4711; "tk4711" (no x) and "tkx2" (no digits) give 0.
    if (name.rfind("tk", 0) != 0)
        return 0;
    size_t at = 2;
    pid_t pid = 0;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at < 12)
        pid = pid * 10 + (name[at++] - '0');
    return at > 2 && at < name.size() && name[at] == 'x' ? pid : 0;
}

// Whether a namespace's name starts with `prefix` (ip keeps them in /run/netns).
bool AnyNamespaceWith(const std::string &prefix) {
    // Without /run/netns the iterator, given an error_code, starts at its end, and the answer is
    // false.
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(kNamespaces, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Holders that no longer count are dropped; the holders left.
std::vector<std::string> LiveHolders() {
    // Call with the RegistryLock held: this deletes files that HoldRoute in another process may be
    // writing.
    std::vector<std::string> live;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(kHolders, ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.' || e.path() == kAddedMark)
            continue;
        long maker = 0;
        std::ifstream(e.path()) >> maker;
        // An empty or unreadable file leaves 0 here; the holder's name may still tell the pid.
        if (maker <= 0)
            maker = OwnerOf(name);
        // The namespaces count as well as the maker, since a cluster that was kept outlives the
        // process that made it and still needs the route.
        if ((maker > 0 && Alive(static_cast<pid_t>(maker))) || AnyNamespaceWith(name))
            live.push_back(name);
        else
            fs::remove(e.path(), ec);
    }
    return live;
}

// Whether link `name` exists with a peer (a veth pair: its iflink is not its
// own ifindex).
bool Paired(const std::string &name) {
    // A bridge has its own index as iflink, so it does not count as paired and RemoveLinks does
    // not wait for it.
    long index = 0, peer = 0;
    std::ifstream("/sys/class/net/" + name + "/ifindex") >> index;
    std::ifstream("/sys/class/net/" + name + "/iflink") >> peer;
    return LinkExists(name) && index > 0 && peer > 0 && index != peer;
}

// Runs ip on the commands of `batch`, one a line, going on past one that fails.
void RunBatch(const std::string &batch) {
    std::string ignored;
    Run({"ip", "-force", "-batch", "-"}, &ignored, nullptr, batch);
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

bool Run(const std::vector<std::string> &argv, std::string *why, ProgramRun *run, const std::string &input) {
    // argv needs at least one element. The program is looked up in a copy, so that the messages
    // show the command as the caller wrote it.
    std::vector<std::string> resolved = argv;
    resolved[0] = argv[0].find('/') == std::string::npos ? FindProgram(argv[0]) : argv[0];
    ProgramRun mine;
    ProgramRun &r = run ? *run : mine;
    if (resolved[0].empty()) {
        // Clears what the caller's ProgramRun held before, so that an old result is not taken for
        // this run's.
        r = ProgramRun{};
        *why = argv[0] + " is not installed";
        return false;
    }
    r = RunProgram(resolved, input, {}, std::chrono::seconds(60));
    if (r.code == 0)
        return true;
    std::string command;
    for (const std::string &a : argv)
        command += (command.empty() ? "" : " ") + a;
    *why = "'" + command + "' gave " + std::to_string(r.code) + ": " + r.out + r.err;
    return false;
}

std::vector<std::string> RouteHolders() {
    const RegistryLock lock;
    return LiveHolders();
}

bool RouteWithoutHolder() {
    const RegistryLock lock;
    return LiveHolders().empty() && RouteExists();
}

bool RouteExists() {
    ProgramRun run;
    std::string ignored;
    // Success of ip is not enough: with no such route it prints nothing and still exits 0.
    return Run({"ip", "route", "show", "type", "unreachable", kNodeRange}, &ignored, &run) &&
           run.out.find("198.18.0.0/15") != std::string::npos;
}

bool HoldRoute(const std::string &holder, std::string *why) {
    const RegistryLock lock;
    if (!lock.ok()) {
        *why = std::string("cannot lock ") + kHolders + "/.lock: " + std::strerror(errno);
        return false;
    }
    // Asked before this holder's own file is written, which would otherwise count.
    const bool first = LiveHolders().empty();
    std::error_code ec;
    if (first && !RouteExists()) {
        if (!Run({"ip", "route", "add", "unreachable", kNodeRange}, why))
            return false;
        // The mark is made after the route was added, so a failed add leaves no new one.
        fs::remove(kAddedMark, ec);
        close(open(kAddedMark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    // O_TRUNC lets the same holder register again: it still counts once, with the current pid.
    const int fd = open((std::string(kHolders) + "/" + holder).c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string maker = std::to_string(getpid()) + "\n";
    const bool written = fd >= 0 && write(fd, maker.data(), maker.size()) == ssize_t(maker.size());
    if (fd >= 0)
        close(fd);
    if (!written) {
        *why = "cannot register " + holder + " in " + kHolders + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void ReleaseRoute(const std::string &holder) {
    const RegistryLock lock;
    std::error_code ec;
    // This holder's file goes first, so that LiveHolders tells whether others still need the
    // route.
    fs::remove(std::string(kHolders) + "/" + holder, ec);
    if (!LiveHolders().empty() || !fs::exists(kAddedMark, ec))
        return;
    std::string ignored;
    // The route may have been deleted by other means; the mark goes either way.
    if (RouteExists())
        Run({"ip", "route", "del", "unreachable", kNodeRange}, &ignored);
    fs::remove(kAddedMark, ec);
}

std::vector<pid_t> NamespacePids(const std::vector<std::string> &names) {
    // A namespace is the same when the file ip keeps for it and a process's
    // /proc/PID/ns/net are the same file (device and inode), as ip compares them.
    std::set<std::pair<dev_t, ino_t>> wanted;
    for (const std::string &name : names) {
        struct stat st {};
        if (NamespaceExists(name) && stat((std::string(kNamespaces) + "/" + name).c_str(), &st) == 0)
            wanted.insert({st.st_dev, st.st_ino});
    }
    std::vector<pid_t> pids;
    std::error_code ec;
    // Not entered when no name matched a namespace. Processes that end during the walk fail the
    // stat and are skipped.
    for (fs::directory_iterator e("/proc", ec), end; !wanted.empty() && !ec && e != end; e.increment(ec)) {
        const std::string name = e->path().filename().string();
        struct stat st {};
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            stat(("/proc/" + name + "/ns/net").c_str(), &st) == 0 && wanted.count({st.st_dev, st.st_ino}) != 0)
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

void EndNamespaceProcesses(const std::vector<std::string> &names) {
    std::vector<Record::Entry> processes;
    for (const pid_t pid : NamespacePids(names))
        processes.push_back(Record::Entry{"process", "in a namespace", pid, ProcessStart(pid)});
    EndProcesses(processes);
}

void RemoveNamespaces(const std::vector<std::string> &names) {
    std::vector<std::string> present;
    std::string batch;
    for (const std::string &name : names)
        if (NamespaceExists(name)) {
            present.push_back(name);
            batch += "netns delete " + name + "\n";
        }
    if (present.empty())
        return;
    // Must come before the delete: that removes just the name, while a process inside would keep
    // the namespace and its end of the veth pair alive, and could no longer be found by name.
    EndNamespaceProcesses(present);
    RunBatch(batch);
}

void RemoveLinks(const std::vector<std::string> &names) {
    // The kernel takes a namespace down after ip has returned, and its veth pairs with it. One
    // deadline covers all names; links still there afterwards, such as the bridge, are deleted by
    // name.
    const auto deadline = std::chrono::steady_clock::now() + kLinkLimit;
    while (std::any_of(names.begin(), names.end(), Paired) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string batch;
    for (const std::string &name : names)
        if (LinkExists(name))
            batch += "link delete " + name + "\n";
    if (!batch.empty())
        RunBatch(batch);
}

bool NamespaceExists(const std::string &name) {
    std::error_code ec;
    // An empty name would test the folder itself, which may well exist; one with a slash could
    // reach outside it.
    return !name.empty() && name.find('/') == std::string::npos &&
           fs::exists(std::string(kNamespaces) + "/" + name, ec);
}

bool LinkExists(const std::string &name) {
    std::error_code ec;
    return !name.empty() && name.find('/') == std::string::npos &&
           fs::exists("/sys/class/net/" + name, ec);
}

// Linux allows 15 characters for a link name: with pid 4194303 and n 7, node 64's link is
// tk4194303x7v64, which takes 14.
std::string Prefix(unsigned n) { return "tk" + std::to_string(getpid()) + "x" + std::to_string(n); }

std::vector<std::string> NamespacesWith(const std::string &prefix) {
    ProgramRun run;
    std::string ignored;
    std::vector<std::string> names;
    if (!Run({"ip", "netns", "list"}, &ignored, &run))
        return names;
    for (const std::string &line : Lines(run.out)) {
        // ip may append an id, as in "tk9x0n1 (id: 0)"; the name ends at the first space.
        const std::string name = line.substr(0, line.find(' '));
        if (!name.empty() && name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> LinksWith(const std::string &prefix) {
    ProgramRun run;
    std::string ignored;
    std::vector<std::string> names;
    if (!Run({"ip", "-o", "link", "show"}, &ignored, &run))
        return names;
    // "3: NAME: <...>" or "4: NAME@if2: <...>"
    for (const std::string &line : Lines(run.out)) {
        const size_t start = line.find(": ");
        if (start == std::string::npos)
            continue;
        std::string name = line.substr(start + 2);
        // "4: tk9x0v1@if2: <...>" gives tk9x0v1, cut at the @ that comes before the colon. A
        // missing @ is npos, so the colon decides.
        name = name.substr(0, std::min(name.find(':'), name.find('@')));
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    return names;
}

void RemoveLeftovers() {
    std::string ignored;
    for (const std::string &netns : NamespacesWith("tk")) {
        const pid_t owner = OwnerOf(netns);
        // Names without a readable pid are left alone. A tk name whose maker has ended counts as
        // left over, even if its cluster was kept on purpose.
        if (owner == 0 || Alive(owner))
            continue;
        RemoveNamespaces({netns});
    }
    for (const std::string &link : LinksWith("tk")) {
        const pid_t owner = OwnerOf(link);
        if (owner != 0 && !Alive(owner))
            Run({"ip", "link", "delete", link}, &ignored);
    }
    // Taken after the namespaces are gone, as one still present would keep its dead maker's holder
    // file in the count.
    const RegistryLock lock;
    if (LiveHolders().empty() && fs::exists(kAddedMark) && RouteExists()) {
        Run({"ip", "route", "del", "unreachable", kNodeRange}, &ignored);
        std::error_code ec;
        fs::remove(kAddedMark, ec);
    }
}

void RemoveQbFiles(pid_t pid) {
    // The closing dash keeps pid 12 from matching the files of pid 123. The process must have
    // ended, since these are its live buffers.
    const std::string server = "qb-corosync-" + std::to_string(pid) + "-";
    const std::string mine = "qb-" + std::to_string(pid) + "-";
    std::error_code ec;
    // Collected first, so that the folder does not change while it is being read.
    std::vector<fs::path> found;
    for (const fs::directory_entry &e : fs::directory_iterator("/dev/shm", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(server, 0) == 0 || name.rfind(mine, 0) == 0)
            found.push_back(e.path());
    }
    // A client connection's rings are a folder of files: a Corosync that was
    // killed leaves those of every client still connected (a link manager
    // keeps its quorum connection), some 3 MB of memory each.
    for (const fs::path &path : found)
        fs::remove_all(path, ec);
}

} // namespace testbed::net
