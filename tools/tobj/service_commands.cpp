// tobj node|mgr start|stop|status.
#include "service_commands.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "disk_size.h"
#include "service/run_files.h"
#include "service/service_log.h"
#include "tobjplat/node/machine.h"

namespace tobj {
namespace {

// What `status` gives when the service does not run, as an init script's status does.
constexpr int kExitNotRunning = 3;

// The program beside the running tobj, as both are installed and built.
std::string ProgramBesideTobj(const std::string &program) {
    // The link leads to the running binary however tobj was called, so /opt/bin/tobj gives
    // /opt/bin/ plus the program. If it cannot be read, the path is empty and the result is the
    // bare program name.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / program).string();
}

// {"program", "pid", and the fields of the service's endpoint}.
Json Described(const ServiceKind &kind, const RunningService &running) {
    Json fields{{"program", kind.program}, {"pid", running.pid}};
    // endpoint_fields may be left unset by a kind of service, and then only program and pid are
    // given.
    if (kind.endpoint_fields)
        kind.endpoint_fields(running.endpoint, &fields);
    return fields;
}

// "(pid 12), listening on ...".
std::string RunningText(const ServiceKind &kind, const RunningService &running) {
    std::string text = "(pid " + std::to_string(running.pid) + ")";
    // Unlike the other hooks, serving is called without a test, so every ServiceKind must set it.
    // It may return an empty string, which leaves just the pid.
    if (const std::string serving = kind.serving(running.endpoint); !serving.empty())
        text += ", " + serving;
    return text;
}

// Looks for a running service first and refuses to start a second one for the same node.
// StartService fills in the pid and endpoint that are then shown; on failure nothing goes to the
// JSON output, only a complaint and kExitFailed.
int Start(const ServiceKind &kind, const std::vector<std::string> &arguments, bool json) {
    const std::string root = tobjplat::MachineRoot();
    if (const RunningService running = FindService(root, kind.program); running.pid != 0) {
        Complain(kind.program + " already runs for this node (pid " + std::to_string(running.pid) +
                 ")");
        return kExitFailed;
    }
    RunningService started;
    std::string why;
    if (!StartService(ProgramBesideTobj(kind.program), root, arguments, &started.pid,
                      &started.endpoint, &why)) {
        Complain(kind.program + " did not start: " + why);
        return kExitFailed;
    }
    if (json)
        PrintJson(Described(kind, started));
    else
        std::printf("%s started %s\n", kind.program.c_str(), RunningText(kind, started).c_str());
    return kExitOk;
}

// Stopping a service that does not run counts as success, so the command can be repeated. In JSON
// "stopped" is then null, and otherwise the pid that was stopped.
int Stop(const ServiceKind &kind, bool json) {
    const std::string root = tobjplat::MachineRoot();
    const RunningService running = FindService(root, kind.program);
    if (running.pid == 0) {
        // Run files are removed here only when no process was found and the pid file is stale,
        // never under a running service.
        if (running.stale_pid_file)
            tobjservice::RemoveRunFiles(root, kind.program);
        if (json)
            PrintJson(Json{{"program", kind.program},
                           {"stopped", nullptr},
                           {"removed_stale_pid_file", running.stale_pid_file}});
        else
            std::printf("%s is not running%s\n", kind.program.c_str(),
                        running.stale_pid_file ? " (removed a stale pid file)" : "");
        return kExitOk;
    }
    std::string why;
    if (!StopService(root, kind.program, running.pid, &why)) {
        Complain(why);
        return kExitFailed;
    }
    if (json)
        PrintJson(Json{{"program", kind.program},
                       {"stopped", running.pid},
                       {"removed_stale_pid_file", false}});
    else
        std::printf("%s stopped (pid %d)\n", kind.program.c_str(), static_cast<int>(running.pid));
    return kExitOk;
}

// A service that does not run gives an exit code of its own, so a script can tell it from a failed
// command without reading the output.
int Status(const ServiceKind &kind, bool json) {
    const std::string root = tobjplat::MachineRoot();
    const RunningService running = FindService(root, kind.program);
    if (running.pid == 0) {
        if (json)
            PrintJson(Json{{"program", kind.program}, {"running", false}});
        else
            std::printf("%s is not running\n", kind.program.c_str());
        return kExitNotRunning;
    }
    Json fields{{"program", kind.program}, {"running", true}};
    // Merges the pid and endpoint fields into the object; "program" occurs in both with the same
    // value, so nothing is lost.
    fields.update(Described(kind, running));
    // Done for the text form too, because kind.summary builds its words from these fields. It must
    // therefore come before either kind of output.
    if (kind.state_fields)
        kind.state_fields(root, &fields);
    if (json)
        PrintJson(fields);
    else
        std::printf("%s is running %s%s\n", kind.program.c_str(), RunningText(kind, running).c_str(),
                    kind.summary ? kind.summary(fields).c_str() : "");
    return kExitOk;
}

} // namespace

// Adds start, stop and status under the group and returns start, so that the caller can put
// further options on it. The kind is shared with the stored commands, which run after this
// function has returned.
CLI::App *AddServiceCommands(CLI::App &group, Command *chosen,
                             std::shared_ptr<const ServiceKind> kind,
                             std::function<std::vector<std::string>()> arguments) {
    group.require_subcommand(1);
    // group is captured by reference because this helper is used only within the function. The
    // callback inside it outlives the function, so it takes copies of chosen, run and the flag's
    // pointer.
    const auto add = [&group, chosen](const char *name, const std::string &help,
                                      std::function<int(bool json)> run) {
        auto json = std::make_shared<bool>(false);
        CLI::App *command = group.add_subcommand(name, help);
        command->add_flag("--json", *json, "Print one JSON object");
        command->callback([chosen, run, json] { *chosen = Command{[run, json] { return run(*json); }}; });
        return command;
    };
    const std::string &program = kind->program;
    // 0 stands for an option that was not given; start then passes no --log-limit and the service
    // uses its own default.
    auto log_limit = std::make_shared<size_t>(0);
    CLI::App *start =
        add("start", "Start " + program + " in the background; returns once it serves, or says why not",
            [kind, arguments, log_limit](bool json) {
                // arguments is called when the start command runs, not when it is registered, so
                // it sees the values the parser has stored by then. The log limit goes after
                // whatever the caller supplies.
                std::vector<std::string> options = arguments();
                if (*log_limit != 0)
                    options.insert(options.end(), {"--log-limit", std::to_string(*log_limit)});
                return Start(*kind, options, json);
            });
    // The transform runs before the check, so a size written with K, M or G is already a plain
    // number of bytes when the range is tested. Both share the upper bound of 2 to the power 40
    // bytes.
    start->add_option("--log-limit", *log_limit,
                      "Bytes (or with K, M, G) of its log before the log is moved to <log>.1 "
                      "and begun afresh (service's default " +
                          std::to_string(tobjservice::kDefaultLogLimit) + ")")
        ->transform(SizeCheck(uint64_t{1} << 40, "a log size"))
        ->check(CLI::Range(tobjservice::kMinLogLimit, size_t{1} << 40));
    add("stop", "Stop " + program + " by the pid in its pid file",
        [kind](bool json) { return Stop(*kind, json); });
    add("status", "Say whether " + program + " runs (exit 3 when not)",
        [kind](bool json) { return Status(*kind, json); });
    return start;
}

} // namespace tobj
