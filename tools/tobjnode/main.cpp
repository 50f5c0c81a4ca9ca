// tobjnode: the node agent. Serves other nodes of the cluster, once they prove
// the cluster key: reads of this node's registry and the check of its
// administrative share. Runs in the foreground; `tobj node start` starts it in
// the background and waits for its word of readiness (--ready-fd).
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "agent_log.h"
#include "server.h"
#include "service/run_files.h"
#include "service/service_run.h"
#include "startup.h"

namespace {

struct Options {
    std::string machine;
    int ready_fd = -1;
    unsigned handshake_ms = 5000;
    unsigned idle_ms = 60000;
    size_t max_connections = 256;
};

// Gives the same reason to the log, to whoever holds the ready descriptor and to standard error.
// Returns the exit code, so that Run can return it directly.
int Fail(tobjnode::AgentLog &log, int ready_fd, const std::string &why) {
    log.Line("cannot start: " + why);
    tobjservice::TellError(ready_fd, why);
    std::fprintf(stderr, "tobjnode: %s\n", why.c_str());
    return 1;
}

// Prepares the node's log, signals, lock, listener and run files in that order, serves until Serve
// returns, then undoes the run files and the lock. Serve's result becomes the exit code.
int Run(const Options &o) {
    std::error_code ec;
    const std::string root = std::filesystem::absolute(o.machine, ec).lexically_normal().string();
    // Overwrites an inherited value, so a root given with --machine also holds for code that reads
    // the variable later in this process.
    setenv("TOBJ_MACHINE", root.c_str(), 1);
    tobjnode::AgentLog log(tobjnode::kProgram);
    log.Echo(o.ready_fd < 0);
    // Checked before the log directory is made, so a mistyped root is not given one.
    if (!std::filesystem::exists(root + "/machine.db", ec))
        return Fail(log, o.ready_fd, "no node at " + root);
    // The result is ignored because the directory usually exists already; one that could not be
    // made shows when the log is opened.
    mkdir((root + "/log").c_str(), 0755);
    std::string why;
    if (!log.Open(tobjservice::LogFilePath(root, tobjnode::kProgram), &why))
        return Fail(log, o.ready_fd, why);
    const int stop_fd = tobjservice::StopSignals();
    if (stop_fd < 0)
        return Fail(log, o.ready_fd, "cannot watch for signals");
    if (!tobjplat::net::StartCrypto())
        return Fail(log, o.ready_fd, "libsodium cannot start");
    int lock_fd = -1;
    tobjnode::Setup setup;
    int listener = -1;
    // The first step that fails ends the chain and leaves its reason in why. The lock comes first,
    // so an agent that does not get it neither listens nor writes run files; those are written
    // only once the address is being listened on.
    if (!tobjservice::LockService(root, tobjnode::kProgram, &lock_fd, &why) ||
        !tobjnode::ReadSetup(root, &setup, &why) ||
        !tobjnode::Listen(setup.address, setup.port, &listener, &why) ||
        !tobjservice::WriteRunFiles(root, tobjnode::kProgram,
                                    setup.address + " " + std::to_string(setup.port), &why))
        return Fail(log, o.ready_fd, why);
    log.Line("listening on " + setup.address + ":" + std::to_string(setup.port));
    // Told only after Listen succeeded, so a starter that connects on this word finds the listener
    // there.
    tobjservice::TellReady(o.ready_fd, setup.address + " " + std::to_string(setup.port));

    tobjnode::ServerLimits limits;
    limits.handshake = std::chrono::milliseconds(o.handshake_ms);
    limits.idle = std::chrono::milliseconds(o.idle_ms);
    limits.max_connections = o.max_connections;
    const int code = tobjnode::Serve(listener, stop_fd, setup.key.key, limits, log);
    close(listener);
    // Removed while the lock is still held: a successor that takes the lock afterwards cannot lose
    // its own run files to this process.
    tobjservice::RemoveRunFilesOf(root, tobjnode::kProgram, getpid());
    log.Line(code == 0 ? "stopped" : "stopped on an error");
    close(lock_fd);
    return code;
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Node agent of a tobjlib cluster: remote registry reads and the c$ share check"};
    app.name("tobjnode");
    Options o;
    // Read before parsing, so the variable is only a default that --machine replaces.
    if (const char *env = std::getenv("TOBJ_MACHINE"))
        o.machine = env;
    app.add_option("--machine", o.machine, "Machine root (node); default: TOBJ_MACHINE")
        ->type_name("DIR");
    // The check applies to a given value only, so the default of -1, meaning no descriptor, stays
    // possible.
    app.add_option("--ready-fd", o.ready_fd,
                   "Descriptor on which to say \"ready ADDRESS PORT\" once listening, or why not")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--handshake-timeout", o.handshake_ms,
                   "Milliseconds a peer has from its connection to its key proof (default 5000)")
        ->check(CLI::Range(1u, 600000u));
    // The upper bound is 24 hours. Zero is refused, as for the handshake, so neither limit can be
    // switched off.
    app.add_option("--idle-timeout", o.idle_ms,
                   "Milliseconds a connection may stay without a request (default 60000)")
        ->check(CLI::Range(1u, 86400000u));
    app.add_option("--max-connections", o.max_connections,
                   "Connections served at once; more are closed at once (default 256)")
        ->check(CLI::Range(size_t{1}, size_t{4096}));
    CLI11_PARSE(app, argc, argv);
    // The option is not marked required because the variable may supply the root, so a lack of
    // both shows only here. An empty value counts as none. The code is 2, apart from the 1 of a
    // failed start.
    if (o.machine.empty()) {
        std::fprintf(stderr, "tobjnode: no machine root: give --machine DIR or set TOBJ_MACHINE\n");
        return 2;
    }
    return Run(o);
}
