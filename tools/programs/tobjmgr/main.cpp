// tobjmgr: the link manager service of a node. Serves the pipe
// \\.\pipe\TOBJMgr; each connection asks for the node's links to be brought
// into line with the stamps on its disks (RegenerateSymbolicLinks) and is
// answered after a regeneration that started once it had arrived (reply.h).
// One regeneration also runs at the start, since the links of a node do not
// outlive its boot. Runs in the foreground; says "ready PIPE INSTANCES
// TIMEOUT" on standard output (or on --ready-fd, as `tobj mgr start` asks)
// once it serves; SIGTERM and SIGINT end it.
//
// A node that was cut off, or whose link manager was down, misses the passes
// of that time; so the service also regenerates when Corosync's membership
// grows (a node joined, or this node rejoined the others) and once no
// regeneration has run for the resync interval.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "cm_private.h"
#include "diskguard/disk_guard.h"
#include "links_pass.h"
#include "man_page.h"
#include "membership_watch.h"
#include "pipe_server.h"
#include "regenerator.h"
#include "registry_record.h"
#include "reply.h"
#include "service/run_files.h"
#include "service/service_log.h"
#include "service/service_run.h"
#include "sharedconfig/node_registry.h"
#include "tobjplat/node/machine.h"

namespace {

struct Options : tobjservice::CommonOptions {
    unsigned awaiting = 16;
    unsigned timeout_ms = 5000;
    unsigned resync_s = 60;
};

// Whether this node's membership is Corosync's: it is a node of a cluster (its
// registry names the cluster manager library) whose manager reads Corosync.
bool FollowsCorosync() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sharedconfig::kCmDllKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    const bool clustered = RegQueryValueExA(key, sharedconfig::kCmDllValue, nullptr, nullptr, nullptr,
                                            nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    tobjcm::Config config;
    tobjcm::Cause why;
    return clustered && tobjcm::ReadConfig(&config, &why) && config.source == tobjcm::Source::Corosync;
}

// The node names its programs by their links in <root>/bin, so the library's
// log of this one is <root>/bin/tobjmgr.log; without the link it would lie
// beside the executable wherever that is.
void LinkIntoNode(const std::string &root, tobjservice::ServiceLog &log) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const DWORD error = ec ? ERROR_FILE_NOT_FOUND
                           : tobjplat::MachineLinkProgram(tobjmgr::kProgram, self.string());
    if (error == ERROR_SUCCESS)
        log.Line("the library logs to " + root + "/bin/tobjmgr.log");
    else
        log.Line("cannot link tobjmgr into " + root + "/bin (error " + std::to_string(error) +
                 "): the library logs beside the executable");
}

// Blocks until SIGTERM or SIGINT; gives its name.
std::string WaitForStop(int stop_fd) {
    pollfd p{stop_fd, POLLIN, 0};
    for (;;) {
        if (poll(&p, 1, -1) < 0 && errno == EINTR)
            continue;
        signalfd_siginfo info{};
        if (read(stop_fd, &info, sizeof info) == sizeof info)
            return info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
        if (errno != EAGAIN && errno != EINTR)
            return "a failing signal descriptor";
    }
}

int Run(const Options &o) {
    tobjservice::ServiceLog log(tobjmgr::kProgram);
    tobjservice::Begun begun;
    if (!tobjservice::StartOrRefuse(o, log, &begun))
        return 1;
    const std::string &root = begun.root;
    LinkIntoNode(root, log);

    tobjmgr::PassHooks hooks;
    // The registry's record of a regeneration is written before its answers go
    // out: a client that has its reply finds the record of the pass that served it.
    uint64_t current = 0;
    size_t serving = 0;
    hooks.pass = [&log, &current, &serving] {
        const tobjmgr::PassResult result = tobjmgr::RegenerateNodeLinks();
        // Only a regeneration made is the registry's last one.
        if (result.status != tobjmgr::Status::kNotRegenerated)
            tobjmgr::RecordPassInRegistry(current, result, serving, log);
        return result;
    };
    hooks.started = [&log, &current, &serving](uint64_t number, size_t connections,
                                               const std::string &why) {
        current = number;
        serving = connections;
        std::string line = "regeneration " + std::to_string(number) + " started";
        if (connections != 0)
            line += " for " + tobjmgr::Counted(connections, "connection", "connections");
        if (!why.empty())
            line += " (" + why + ")";
        log.Line(line);
    };
    // The state first: whoever reads the line finds the state that goes with it.
    hooks.finished = [&log, &root](const tobjmgr::PassReport &report) {
        tobjmgr::WritePassState(root, report, log);
        log.Line(tobjmgr::ReportLine(report));
    };
    tobjmgr::Regenerator regenerator(hooks, std::chrono::seconds(o.resync_s));
    tobjmgr::PipeSettings settings;
    settings.awaiting = o.awaiting;
    settings.default_timeout_ms = o.timeout_ms;
    tobjmgr::PipeServer pipes(settings, regenerator, log);
    std::string why;
    const std::string endpoint = std::string(tobjmgr::kPipeName) + " " + std::to_string(o.awaiting) +
                                 " " + std::to_string(o.timeout_ms);
    if (!pipes.Open(&why) || !tobjservice::WriteRunFiles(root, tobjmgr::kProgram, endpoint, &why))
        return tobjservice::RefuseStart(log, o.ready_fd, why);
    regenerator.Request("at the start of the service");
    std::thread worker([&regenerator] { regenerator.Run(); });
    pipes.Start();
    tobjmgr::MembershipWatch watch(
        [&regenerator](const std::string &what) { regenerator.Request(what); },
        [&log](const std::string &line) { log.Line(line); });
    if (FollowsCorosync() && !watch.Start(&why))
        log.Line(why + ": no regeneration on membership changes");
    log.Line(std::string("serving ") + tobjmgr::kPipeName + " (" + std::to_string(o.awaiting) +
             " connections awaiting their reply at most, clients wait " +
             std::to_string(o.timeout_ms) + " ms by default for an instance; " +
             (o.resync_s == 0 ? std::string("no resync interval")
                              : "resync after " + std::to_string(o.resync_s) + " s without a regeneration") +
             ")");
    tobjservice::TellReady(o.ready_fd, endpoint);

    log.Line("stopping on " + WaitForStop(begun.stop_fd));
    tobjservice::TellStopping();
    // The pass under way ends and answers its connections; those after it
    // are told that no regeneration follows.
    watch.Stop();
    regenerator.Stop();
    pipes.Stop();
    worker.join();
    tobjservice::RemoveRunFilesOf(root, tobjmgr::kProgram, getpid());
    log.Line("stopped after " + tobjmgr::Counted(regenerator.passes(), "regeneration", "regenerations") +
             ", " + tobjmgr::Counted(regenerator.answered(), "connection", "connections") + " answered");
    close(begun.lock_fd);
    close(begun.stop_fd);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Link manager service of a tobjlib node: each connection to \\\\.\\pipe\\TOBJMgr "
                 "regenerates the node's links from the stamps on its disks"};
    app.name("tobjmgr");
    app.footer("Reply to each connection: 4 bytes, the status (0 regenerated, 1 no disk holds an "
               "eligible partition, 2 not regenerated: the service stops, or the disk guard could "
               "not be had) and the number of the regeneration (24 bits, little-endian).\n"
               "Example: tobjmgr --machine /var/lib/tobj/node1 --instances 32");
    Options o;
    tobjservice::AddCommonOptions(app, &o, "PIPE INSTANCES TIMEOUT");
    app.add_option("--instances", o.awaiting,
                   "Connections that may await their reply at once, each on an instance of the "
                   "pipe (a few more listen); a client beyond them waits (default 16)")
        ->check(CLI::Range(1u, static_cast<unsigned>(tobjmgr::kMaxAwaiting)));
    app.add_option("--pipe-timeout", o.timeout_ms,
                   "Milliseconds a client's WaitNamedPipeA waits by default for a free instance "
                   "(default 5000)")
        ->check(CLI::Range(1u, 600000u));
    app.add_option("--resync-interval", o.resync_s,
                   "Seconds without a regeneration after which one runs anyway, so that a node "
                   "catches up on a notification it missed; 0: never (default 60)")
        ->check(CLI::Range(0u, 86400u));
    const auto page = [&app] { return tobjmgr::ManPage(app); };
    if (const int code = tobjservice::ParseCommandLine(app, o, argc, argv, page); code >= 0)
        return code;
    // Every regeneration takes the disk guard.
    diskguard::PrepareEachNextTake();
    return Run(o);
}
