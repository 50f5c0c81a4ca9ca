// tobj mgr start|stop|status: the link manager service tobjmgr of this node.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/run_files.h"
#include "tobj/services/service_commands.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

struct MgrStartOptions {
    unsigned instances = 0;
    unsigned timeout_ms = 0;
    std::optional<unsigned> resync_s;

    // The service's options for those given (0: the service's default).
    std::vector<std::string> Arguments() const {
        std::vector<std::string> options;
        if (instances != 0)
            options.insert(options.end(), {"--instances", std::to_string(instances)});
        if (timeout_ms != 0)
            options.insert(options.end(), {"--pipe-timeout", std::to_string(timeout_ms)});
        if (resync_s)
            options.insert(options.end(), {"--resync-interval", std::to_string(*resync_s)});
        return options;
    }
};

// Its endpoint: PIPE INSTANCES TIMEOUT; its state file: counts of the
// regenerations and connections, and the last regeneration.
std::shared_ptr<const ServiceKind> LinkManagerKind() {
    auto kind = std::make_shared<ServiceKind>();
    kind->program = "tobjmgr";
    kind->serving = [](const std::vector<std::string> &endpoint) {
        return endpoint.empty() ? std::string() : "serving " + endpoint[0];
    };
    kind->endpoint_fields = [](const std::vector<std::string> &endpoint, Json *fields) {
        uint64_t instances = 0;
        uint64_t timeout = 0;
        if (endpoint.size() == 3 && ParseNumber(endpoint[1], UINT32_MAX, &instances) &&
            ParseNumber(endpoint[2], UINT32_MAX, &timeout))
            fields->update(
                Json{{"pipe", endpoint[0]}, {"instances", instances}, {"pipe_timeout_ms", timeout}});
    };
    kind->state_fields = [program = kind->program](const std::string &root, Json *fields) {
        for (const auto &[key, value] : tobjservice::ReadState(root, program)) {
            uint64_t number = 0;
            if (ParseNumber(value, UINT64_MAX, &number))
                (*fields)[key] = number;
            else
                (*fields)[key] = value;
        }
    };
    kind->summary = [](const Json &fields) -> std::string {
        if (!fields.contains("regenerations") || !fields["regenerations"].is_number() ||
            !fields.contains("connections") || !fields["connections"].is_number())
            return "";
        const auto counted = [](const Json &n, const char *one, const char *many) {
            return n.dump() + " " + (n == 1 ? one : many);
        };
        return "; " + counted(fields["regenerations"], "regeneration", "regenerations") + ", " +
               counted(fields["connections"], "connection", "connections") + " answered";
    };
    return kind;
}

} // namespace

void AddMgrStart(CLI::App &start, Command *chosen) {
    auto options = std::make_shared<MgrStartOptions>();
    AddServiceStart(start, chosen, LinkManagerKind(), [options] { return options->Arguments(); });
    start.add_option("--instances", options->instances,
                     "Connections its pipe holds at once (service's default 16)")
        ->check(CLI::Range(1u, 250u));
    start.add_option("--pipe-timeout", options->timeout_ms,
                     "Milliseconds a client waits by default for a free instance (service's "
                     "default 5000)")
        ->check(CLI::Range(1u, 600000u));
    start.add_option("--resync-interval", options->resync_s,
                     "Seconds without a regeneration after which it regenerates anyway; 0: "
                     "never (service's default 60)")
        ->check(CLI::Range(0u, 86400u));
}

void AddMgrStop(CLI::App &stop, Command *chosen) { AddServiceStop(stop, chosen, LinkManagerKind()); }

void AddMgrStatus(CLI::App &status, Command *chosen) { AddServiceStatus(status, chosen, LinkManagerKind()); }

} // namespace tobj
