// tobj guard: a program run while this node holds the disk guard, as tobj's own
// writing commands hold it, so that an outside tool that writes the shared
// disks (a partitioning tool, dd) waits for them and they for it.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tobj/cluster/guarded.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

// The shell's codes for a program that can't be run, or that a signal ended.
constexpr int kExitNotFound = 127;
constexpr int kExitNotRun = 126;
constexpr int kExitSignalBase = 128;

struct GuardOptions {
    unsigned wait = static_cast<unsigned>(diskguard::kDefaultWait.count());
    std::vector<std::string> args;
};

int Guard(const GuardOptions &o) {
    const std::vector<std::string> &args = o.args;
    std::unique_ptr<diskguard::Guard> guard = TakeDiskGuard("guard", std::chrono::seconds(o.wait), "nothing was run");
    if (!guard)
        return kExitFailed;
    std::vector<char *> argv;
    std::vector<std::string> copy = args;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        Complain("cannot start " + args[0] + ": " + std::strerror(errno));
        return kExitFailed;
    }
    if (child == 0) {
        execvp(argv[0], argv.data());
        const int error = errno;
        std::fprintf(stderr, "tobj: cannot run %s: %s\n", argv[0], std::strerror(error));
        _exit(error == ENOENT ? kExitNotFound : kExitNotRun);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kExitSignalBase + WTERMSIG(status);
}

} // namespace

void AddGuard(CLI::App &cmd, Command *chosen) {
    auto o = std::make_shared<GuardOptions>();
    cmd.add_option("--wait", o->wait, "Seconds to wait for the guard at most, then fail")
        ->capture_default_str()
        ->check(CLI::Range(1u, 86400u));
    cmd.add_option("program", o->args, "The program and its arguments, after --")
        ->required()
        ->type_name("PROGRAM ARGS");
    cmd.callback([chosen, o] { *chosen = Command{[o] { return Guard(*o); }}; });
}

} // namespace tobj
