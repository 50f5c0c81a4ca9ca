// tobjnode: the node agent. Serves other nodes of the cluster, once they prove
// the cluster key: reads of this node's registry and the check of its
// administrative share. Runs in the foreground; `tobj node start` starts it in
// the background and waits for its word of readiness (--ready-fd).
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <string>

#include "agent_log.h"
#include "man_page.h"
#include "server.h"
#include "service/run_files.h"
#include "service/service_run.h"
#include "startup.h"

namespace {

struct Options : tobjservice::CommonOptions {
    unsigned handshake_ms = 1000;
    unsigned idle_ms = 60000;
    size_t max_connections = 256;
    size_t max_unproven = 64;
    size_t max_unproven_per_address = 16;
};

// Each step needs the ones before it, and a failing one refuses the start with its reason. The
// ending undoes them in reverse: listener, run files, then the lock's descriptor.
int Run(const Options &o) {
    tobjnode::AgentLog log(tobjnode::kProgram);
    tobjservice::Begun begun;
    if (!tobjservice::StartOrRefuse(o, log, &begun))
        return 1;
    const std::string &root = begun.root;
    std::string why;
    if (!tobjplat::net::StartCrypto())
        return tobjservice::RefuseStart(log, o.ready_fd, "libsodium cannot start");
    tobjnode::Setup setup;
    int listener = -1;
    // The chain stops at its first failure, so `why` holds that step's reason. The run files are
    // written after the port is taken, so they don't name an address this process failed to get.
    if (!tobjnode::ReadSetup(root, &setup, &why) ||
        !tobjnode::Listen(setup.address, setup.port, &listener, &why) ||
        !tobjservice::WriteRunFiles(root, tobjnode::kProgram,
                                    setup.address + " " + std::to_string(setup.port), &why))
        return tobjservice::RefuseStart(log, o.ready_fd, why);
    log.Line("listening on " + setup.address + ":" + std::to_string(setup.port));
    // Told only now, when the listener exists and the run files are written: whoever waits for the
    // word may connect or read them at once.
    tobjservice::TellReady(o.ready_fd, setup.address + " " + std::to_string(setup.port));

    // With the defaults, 64 unproven connections out of 256 leave 192 places for proven peers, and
    // one address can hold 16 of the 64, so it takes four addresses to fill them.
    tobjnode::ServerLimits limits;
    limits.handshake = std::chrono::milliseconds(o.handshake_ms);
    limits.idle = std::chrono::milliseconds(o.idle_ms);
    limits.max_connections = o.max_connections;
    limits.max_unproven = o.max_unproven;
    limits.max_unproven_per_address = o.max_unproven_per_address;
    // Holds this thread until the agent ends; its result becomes the exit code, 0 for an orderly
    // stop.
    const int code = tobjnode::Serve(listener, begun.stop_fd, setup.key.key, limits, log);
    tobjservice::TellStopping();
    close(listener);
    tobjservice::RemoveRunFilesOf(root, tobjnode::kProgram, getpid());
    log.Line(code == 0 ? "stopped" : "stopped on an error");
    // Kept open until the run files are gone and the last line is logged.
    close(begun.lock_fd);
    return code;
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Node agent of a tobjlib cluster: remote registry reads and the c$ share check"};
    app.name("tobjnode");
    // The parser keeps references to these fields and writes into them, so they must live until
    // parsing is done; an option not given leaves its default.
    Options o;
    tobjservice::AddCommonOptions(app, &o, "ADDRESS PORT");
    app.add_option("--handshake-timeout", o.handshake_ms,
                   "Milliseconds a peer has from its connection to its key proof (default 1000)")
        ->check(CLI::Range(1u, 600000u));
    app.add_option("--idle-timeout", o.idle_ms,
                   "Milliseconds a connection may stay without a request (default 60000)")
        ->check(CLI::Range(1u, 86400000u));
    // At least 2, so that one unproven connection, the least the next option takes, still leaves a
    // place for a proven peer. The upper limits, 4096 here and 4095 there, differ by one in the
    // same way.
    app.add_option("--max-connections", o.max_connections,
                   "Connections served at once; beyond them a newcomer takes the place of the "
                   "oldest connection without the key proven, or is closed at once (default 256)")
        ->check(CLI::Range(size_t{2}, size_t{4096}));
    app.add_option("--max-unproven", o.max_unproven,
                   "Connections open at once that have not proven the key; kept below "
                   "--max-connections, so the rest is always room for proven peers (default 64)")
        ->check(CLI::Range(size_t{1}, size_t{4095}));
    app.add_option("--max-unproven-per-address", o.max_unproven_per_address,
                   "The same from one source address; at most --max-unproven (default 16)")
        ->check(CLI::Range(size_t{1}, size_t{4095}));
    // A callable rather than finished text, so the page is made from `app` only when asked for,
    // with the options above already added.
    const auto page = [&app] { return tobjnode::ManPage(app); };
    // Zero or more is an exit code and ends the program here; a negative value means that the
    // agent is to run.
    if (const int code = tobjservice::ParseCommandLine(app, o, argc, argv, page); code >= 0)
        return code;
    return Run(o);
}
