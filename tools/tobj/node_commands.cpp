// tobj node start|stop|status: the node agent tobjnode of this node.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "agent_process.h"
#include "tobj.h"
#include "tobjplat/machine.h"

namespace tobj {
namespace {

// What `status` gives when no agent runs, as an init script's status does.
constexpr int kExitNotRunning = 3;

// In each field 0 means that the option was not given, and Start then passes nothing, which leaves
// the agent's own default in force. The ranges in AddNodeCommands begin at 1, so a user can't
// enter 0.
struct StartOptions {
    unsigned handshake_ms = 0;
    unsigned idle_ms = 0;
    unsigned max_connections = 0;
};

// tobjnode beside the running tobj, as both are installed and built.
std::string AgentProgram() {
    // The link gives the real file of the running program. Started through a link elsewhere, tobj
    // still looks beside its real file: for /usr/bin/tobj the agent is /usr/bin/tobjnode.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "tobjnode").string();
}

int Start(const StartOptions &o) {
    const std::string root = tobjplat::MachineRoot();
    // A pid of 0 from FindAgent means that no agent runs. Any other pid makes a second start fail,
    // with the running agent's pid in the message.
    if (const RunningAgent running = FindAgent(root); running.pid != 0) {
        Complain("tobjnode already runs for this node (pid " + std::to_string(running.pid) + ")");
        return kExitFailed;
    }
    std::vector<std::string> options;
    // Options are handed over as separate arguments, the name and then its value: 2000 ms becomes
    // "--handshake-timeout", "2000".
    if (o.handshake_ms != 0)
        options.insert(options.end(), {"--handshake-timeout", std::to_string(o.handshake_ms)});
    if (o.idle_ms != 0)
        options.insert(options.end(), {"--idle-timeout", std::to_string(o.idle_ms)});
    if (o.max_connections != 0)
        options.insert(options.end(), {"--max-connections", std::to_string(o.max_connections)});
    pid_t pid = 0;
    std::string address;
    std::string port;
    std::string why;
    // On success this fills in the pid and the address and port that are printed below; on failure
    // `why` holds the reason.
    if (!StartAgent(AgentProgram(), root, options, &pid, &address, &port, &why)) {
        Complain("tobjnode did not start: " + why);
        return kExitFailed;
    }
    std::printf("tobjnode started (pid %d), listening on %s:%s\n", static_cast<int>(pid),
                address.c_str(), port.c_str());
    return kExitOk;
}

// Stopping an agent that doesn't run counts as success, so a script may call this without asking
// for the status first.
int Stop() {
    const std::string root = tobjplat::MachineRoot();
    const RunningAgent running = FindAgent(root);
    if (running.pid == 0) {
        if (running.stale_pid_file) {
            std::string ignored;
            StopAgent(root, 0, &ignored);
        }
        std::printf("tobjnode is not running%s\n",
                    running.stale_pid_file ? " (removed a stale pid file)" : "");
        return kExitOk;
    }
    std::string why;
    if (!StopAgent(root, running.pid, &why)) {
        Complain(why);
        return kExitFailed;
    }
    std::printf("tobjnode stopped (pid %d)\n", static_cast<int>(running.pid));
    return kExitOk;
}

// Only reports: unlike Stop, it doesn't act on a stale pid file. The exit code tells the two
// states apart, so a script needn't read the text.
int Status() {
    const RunningAgent running = FindAgent(tobjplat::MachineRoot());
    if (running.pid == 0) {
        std::printf("tobjnode is not running\n");
        return kExitNotRunning;
    }
    std::printf("tobjnode is running (pid %d), listening on %s:%s\n", static_cast<int>(running.pid),
                running.address.c_str(), running.port.c_str());
    return kExitOk;
}

} // namespace

void AddNodeCommands(CLI::App &app, Command *chosen) {
    CLI::App *node = app.add_subcommand("node", "Start, stop and look at the node agent tobjnode");
    node->require_subcommand(1);

    auto start = std::make_shared<StartOptions>();
    CLI::App *start_cmd =
        node->add_subcommand("start", "Start the agent; returns once it listens, or says why not");
    // The three ranges are checked while parsing. The timeouts are in milliseconds: 600000 is ten
    // minutes and 86400000 is one day.
    start_cmd->add_option("--handshake-timeout", start->handshake_ms,
                          "Milliseconds a peer has to prove the cluster key (agent's default 5000)")
        ->check(CLI::Range(1u, 600000u));
    start_cmd->add_option("--idle-timeout", start->idle_ms,
                          "Milliseconds a connection may stay idle (agent's default 60000)")
        ->check(CLI::Range(1u, 86400000u));
    start_cmd->add_option("--max-connections", start->max_connections,
                          "Connections served at once (agent's default 256)")
        ->check(CLI::Range(1u, 4096u));
    // The lambda's copy of `start` keeps the options alive until main runs the command, after this
    // function has returned.
    start_cmd->callback([chosen, start] { *chosen = Command{[start] { return Start(*start); }}; });

    node->add_subcommand("stop", "Stop the agent by the pid in its pid file")->callback([chosen] {
        *chosen = Command{[] { return Stop(); }};
    });
    node->add_subcommand("status", "Say whether the agent runs (exit 3 when not)")->callback([chosen] {
        *chosen = Command{[] { return Status(); }};
    });
}

} // namespace tobj
