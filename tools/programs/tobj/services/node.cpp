// tobj node start|stop|status: the node agent tobjnode of this node.
#include <memory>
#include <string>
#include <vector>

#include "tobj/services/service_commands.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

struct AgentStartOptions {
    unsigned handshake_ms = 0;
    unsigned idle_ms = 0;
    unsigned max_connections = 0;
    unsigned max_unproven = 0;
    unsigned max_unproven_per_address = 0;

    // The agent's options for those given (0: the agent's default).
    std::vector<std::string> Arguments() const {
        std::vector<std::string> options;
        if (handshake_ms != 0)
            options.insert(options.end(), {"--handshake-timeout", std::to_string(handshake_ms)});
        if (idle_ms != 0)
            options.insert(options.end(), {"--idle-timeout", std::to_string(idle_ms)});
        if (max_connections != 0)
            options.insert(options.end(), {"--max-connections", std::to_string(max_connections)});
        if (max_unproven != 0)
            options.insert(options.end(), {"--max-unproven", std::to_string(max_unproven)});
        if (max_unproven_per_address != 0)
            options.insert(options.end(), {"--max-unproven-per-address",
                                           std::to_string(max_unproven_per_address)});
        return options;
    }
};

// The endpoint of the agent: ADDRESS PORT.
std::shared_ptr<const ServiceKind> AgentKind() {
    auto kind = std::make_shared<ServiceKind>();
    kind->program = "tobjnode";
    kind->serving = [](const std::vector<std::string> &endpoint) {
        return endpoint.size() == 2 ? "listening on " + endpoint[0] + ":" + endpoint[1] : std::string();
    };
    kind->endpoint_fields = [](const std::vector<std::string> &endpoint, Json *fields) {
        uint64_t port = 0;
        if (endpoint.size() == 2 && ParseNumber(endpoint[1], UINT16_MAX, &port))
            fields->update(Json{{"address", endpoint[0]}, {"port", port}});
    };
    return kind;
}

} // namespace

void AddNodeStart(CLI::App &start, Command *chosen) {
    auto options = std::make_shared<AgentStartOptions>();
    AddServiceStart(start, chosen, AgentKind(), [options] { return options->Arguments(); });
    start.add_option("--handshake-timeout", options->handshake_ms,
                     "Milliseconds a peer has to prove the cluster key (agent's default 1000)")
        ->check(CLI::Range(1u, 600000u));
    start.add_option("--idle-timeout", options->idle_ms,
                     "Milliseconds a connection may stay idle (agent's default 60000)")
        ->check(CLI::Range(1u, 86400000u));
    start.add_option("--max-connections", options->max_connections,
                     "Connections served at once (agent's default 256)")
        ->check(CLI::Range(2u, 4096u));
    start.add_option("--max-unproven", options->max_unproven,
                     "Connections open at once without the key proven; the rest of "
                     "--max-connections is kept for proven peers (agent's default 64)")
        ->check(CLI::Range(1u, 4095u));
    start.add_option("--max-unproven-per-address", options->max_unproven_per_address,
                     "The same from one source address (agent's default 16)")
        ->check(CLI::Range(1u, 4095u));
}

void AddNodeStop(CLI::App &stop, Command *chosen) { AddServiceStop(stop, chosen, AgentKind()); }

void AddNodeStatus(CLI::App &status, Command *chosen) { AddServiceStatus(status, chosen, AgentKind()); }

} // namespace tobj
