// tobj's man page: its COMMANDS from the table of verbs and the command line
// registered from it, the rest written here.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "manpage/man_page.h"
#include "tobj/verbs.h"

namespace tobj {
namespace {

// Builds the content of tobj's man page as a manpage::Page. ManPage walks the table of verbs,
// finds each verb's command in the given CLI11 app and takes its synopsis and options from there,
// so these follow the registered command line. Summary, command help, examples and exit codes also
// come from shared tables, while the description, environment, files and closing examples are
// fixed text here and must be changed by hand along with the behaviour they describe.
constexpr const char *kDescription =
    "tobj is the administrator's tool of a tobjlib node. A node is a directory, its machine root, "
    "holding the node's registry, DOS device table and disk table; its disks are image files or "
    "block devices, and one disk added to several nodes is a disk they share. tobj gives the raw "
    "logical partitions of the disks link names, stamped on the disks, so that every node that "
    "shares a disk reaches a partition by the same name; it sets up nodes, starts their services "
    "and makes clusters of nodes on one host.\n\n"
    "The node is the machine root given by --machine, else by TOBJ_MACHINE. The commands that "
    "make or check disks offline (disk create, disk check), make cluster folders and clusters of "
    "this host (cluster init, up, exec, down) and the demo need no node.\n\n"
    "Every command takes --help, which prints its options and an example. The commands that "
    "report take --json and then print one JSON object.";

// Splits at newlines and drops them: "a\nb" gives "a" and "b". Empty text gives one empty line,
// and a trailing newline gives a last empty one.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t from = 0;
    // The bound includes text.size() so that the piece after the last newline is still taken. For
    // "ab\nc" (size 4) the pieces start at 0 and 3, then from becomes 5 and the loop ends.
    while (from <= text.size()) {
        // find gives npos when no newline is left; min turns that into the end of the text.
        const size_t end = std::min(text.find('\n', from), text.size());
        lines.emplace_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// A group's help, and the verbs it holds.
std::string GroupHelp(const Verb &group) {
    std::string verbs;
    // The space must follow the group's path, so a group "machine" takes in "machine init" but
    // would not take in "machinery". The size test comes first, which keeps the index after it
    // within the path. The name listed is what follows the space: for "machine init", substr(8)
    // gives "init".
    for (const Verb &verb : Verbs())
        if (verb.path.size() > group.path.size() && verb.path.starts_with(group.path) &&
            verb.path[group.path.size()] == ' ')
            verbs += (verbs.empty() ? "" : ", ") + std::string(verb.path.substr(group.path.size() + 1));
    return std::string(group.help) + "\n\nIts commands: " + verbs + ".";
}

} // namespace

// The verbs must already be registered in app, since each one in the table is looked up there.
manpage::Page ManPage(CLI::App &app) {
    manpage::Page page;
    page.name = "tobj";
    page.summary = std::string(kToolSummary);
    page.synopsis = {"tobj [--machine DIR] COMMAND [OPTIONS] [ARGUMENTS]", "tobj [COMMAND] --help",
                     "tobj --version"};
    page.description = kDescription;
    // The page lists commands in the order of the table. A verb with a null add is a group: it
    // shows COMMAND as its synopsis and gets the list of its members added to its help.
    for (const Verb &verb : Verbs()) {
        CLI::App *command = CommandAt(app, verb.path);
        const std::string synopsis = manpage::SynopsisOf(*command);
        page.commands.push_back(manpage::Command{
            "tobj " + std::string(verb.path),
            verb.add == nullptr ? "COMMAND" : synopsis,
            verb.add == nullptr ? GroupHelp(verb) : std::string(verb.help),
            manpage::OptionsOf(*command),
            Lines(verb.examples),
        });
    }
    page.options = manpage::OptionsOf(app, true);
    for (const ExitCode &e : ExitCodes())
        page.exit_status.push_back({std::to_string(e.code), std::string(e.meaning)});
    page.environment = {
        {"TOBJ_MACHINE", "The machine root of the node to work on, when --machine is not given. "
                         "The programs that tobj starts on the node (tobjnode, tobjmgr) get it too."},
    };
    page.files = {
        {"<root>/machine.db", "The node's registry, DOS device table, disk table and partition number "
                              "overrides (SQLite)."},
        {"<root>/bin/tobj.exe", "The link to tobj that machine init makes. The library's diagnostic "
                                "log of tobj run through it is <root>/bin/tobj.log."},
        {"<root>/cluster.key", "The cluster's key, on a node joined to a cluster folder."},
        {"<root>/log/<program>.log", "The logs of the node's services tobjnode and tobjmgr."},
        {"<root>/run/<program>.pid", "The run files of the node's services, beside .endpoint, .lock "
                                     "and the link manager's .state."},
    };
    // One session to be read from top to bottom: the exported root serves the later lines, which
    // give no --machine, and the image is created before it is added to the node.
    page.examples = {
        "export TOBJ_MACHINE=/var/lib/tobj/node1",
        "tobj machine init",
        "tobj disk create shared.img --size 64M --logical 3:8M",
        "tobj machine add-disk shared.img",
        "tobj machine boot",
        "tobj list",
        "tobj name PhysicalDrive0 0 shared-log",
        "tobj resolve shared-log",
    };
    page.see_also = {"tobjnode(1)", "tobjmgr(1)", "corosync(8)"};
    return page;
}

} // namespace tobj
