// tobj: command-line administration of a node's raw partition links.
#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "service/version.h"
#include "tobj/tobj.h"
#include "tobj/verbs.h"

namespace {

// The deepest command group that was named on the command line.
CLI::App *NamedGroup(CLI::App *app) {
    for (;;) {
        const std::vector<CLI::App *> named = app->get_subcommands();
        if (named.empty())
            return app;
        app = named.front();
    }
}

// CLI11 says only "A subcommand is required", also when one was given that
// does not exist: name it, and the commands there are.
std::string MissingCommand(CLI::App &app) {
    CLI::App *group = NamedGroup(&app);
    std::string path = group->get_name();
    for (const CLI::App *up = group->get_parent(); up != nullptr; up = up->get_parent())
        path = up->get_name() + " " + path;
    std::string commands;
    for (const CLI::App *sub : group->get_subcommands([](const CLI::App *) { return true; }))
        commands += (commands.empty() ? "" : ", ") + sub->get_name();
    for (const std::string &arg : app.remaining())
        if (!arg.empty() && arg[0] != '-')
            return "unknown command '" + arg + "' for '" + path + "' (commands: " + commands + ")";
    return "'" + path + "' needs a command (" + commands + ")";
}

// The machine root, if it can be used: a node there, or (for the command that
// makes one) none yet. An unreadable root (too long a path, a loop of symbolic
// links, no permission) is said plainly.
int CheckRoot(const std::string &root, bool needs_node) {
    std::error_code ec;
    const std::filesystem::file_status db =
        std::filesystem::status(std::filesystem::path(root) / "machine.db", ec);
    const bool missing = db.type() == std::filesystem::file_type::not_found;
    if (!ec || (missing && !needs_node))
        return tobj::kExitOk;
    if (missing)
        tobj::Complain("no node at " + root + " (make one with 'tobj machine init')");
    else
        tobj::Complain("cannot use the machine root " + root + ": " + ec.message());
    return tobj::kExitFailed;
}

int Run(int argc, char **argv) {
    CLI::App app{std::string(tobj::kToolSummary)};
    app.name("tobj");
    tobjservice::AddVersionFlag(app);
    app.require_subcommand(1);
    app.fallthrough();
    std::string machine;
    app.add_option("--machine", machine,
                   "Machine root (node) to work on; default: the TOBJ_MACHINE environment variable")
        ->type_name("DIR");

    tobj::Command chosen;
    tobj::AddVerbs(app, &chosen);
    if (tobj::PrintIfAsked(app, argc, argv))
        return tobj::kExitOk;

    try {
        app.parse(argc, argv);
    } catch (const CLI::RequiredError &e) {
        if (NamedGroup(&app)->get_require_subcommand_min() == 0)
            return app.exit(e) == 0 ? tobj::kExitOk : tobj::kExitUsage;
        tobj::Complain(MissingCommand(app) + "; see --help");
        return tobj::kExitUsage;
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? tobj::kExitOk : tobj::kExitUsage;
    }

    if (!chosen.needs_root)
        return chosen.run();
    if (!machine.empty()) {
        std::error_code ec;
        const std::filesystem::path root = std::filesystem::absolute(machine, ec);
        setenv("TOBJ_MACHINE", (ec ? machine : root.string()).c_str(), 1);
    }
    const char *root = std::getenv("TOBJ_MACHINE");
    if (!root || !*root) {
        tobj::Complain("no machine root: give --machine DIR or set TOBJ_MACHINE");
        return tobj::kExitUsage;
    }
    if (const int code = CheckRoot(root, chosen.needs_node); code != tobj::kExitOk)
        return code;
    return chosen.run();
}

// Standard output flushed and closed, as the last step of every command: a
// write that failed (a full disk, a closed pipe, /dev/full) fails the command
// instead of passing for success. Gives `code`, or kExitFailed when the output
// was lost and `code` said success. A standard output that was closed from the
// start is no error when nothing was written to it.
int CloseStdout(int code) {
    errno = 0;
    const bool failed = std::ferror(stdout) != 0;
    const bool pending = __fpending(stdout) != 0;
    const bool close_failed = std::fclose(stdout) != 0;
    if (failed || (close_failed && (pending || errno != EBADF))) {
        tobj::Complain(std::string("write error on standard output") +
                       (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
        return code == tobj::kExitOk ? tobj::kExitFailed : code;
    }
    return code;
}

} // namespace

int main(int argc, char **argv) {
    // Every failure the tool foresees is reported where it happens; this is the
    // last guard, so that no unforeseen one ends the program by an abort.
    int code = tobj::kExitFailed;
    try {
        code = Run(argc, argv);
    } catch (const std::exception &e) {
        tobj::Complain(std::string("internal error: ") + e.what());
    }
    return CloseStdout(code);
}
