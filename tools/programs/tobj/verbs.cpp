// The "Example:" footer of every command's --help, and the exit codes under
// tobj's own. Held in one table so that the help of the whole tool reads alike;
// the man page is made from this same help text.
#include <string>
#include <string_view>

#include "tobj/tobj.h"

namespace tobj {
namespace {

struct Example {
    std::string_view command; // the path below tobj, "" for tobj itself
    std::string_view lines;   // one command line per line
};

constexpr Example kExamples[] = {
    {"", "TOBJ_MACHINE=/var/lib/tobj/node1 tobj list"},
    {"machine", "tobj machine add-disk --sector-size 512 shared.img"},
    {"machine init", "tobj --machine /var/lib/tobj/node1 machine init"},
    {"machine add-disk", "tobj machine add-disk --number 1 /dev/sdb"},
    {"machine remove-disk", "tobj machine remove-disk PhysicalDrive1"},
    {"machine disks", "tobj machine disks -n -o disk,path"},
    {"machine set-partition-number", "tobj machine set-partition-number PhysicalDrive1 8 1001"},
    {"machine boot", "tobj machine boot"},
    {"machine dosdev", "tobj machine dosdev --json"},
    {"scan", "tobj scan PhysicalDrive1 --json"},
    {"list", "tobj list --json\n"
             "tobj list -P -o device,link"},
    {"renumber", "tobj renumber"},
    {"links", "tobj links -r -o name,target"},
    {"reg", "tobj reg get 'HKLM\\SOFTWARE\\TARVEX\\OSD' CMDLL"},
    {"reg get", "tobj reg get 'HKLM\\SOFTWARE\\TARVEX\\OSD' CMDLL"},
    {"reg set", "tobj reg set --type sz 'HKLM\\SOFTWARE\\TARVEX\\OSD' CMDLL /usr/lib/libtobjcm.so"},
    {"reg delete", "tobj reg delete 'HKLM\\SOFTWARE\\TARVEX\\OSD' CMDLL"},
    {"reg list", "tobj reg list 'HKLM\\SYSTEM\\Disk'"},
    {"read", "tobj read shared-log --offset 0 --length 4096 > head.bin"},
    {"write", "tobj write shared-log --offset 0 < head.bin"},
    {"in-use", "tobj in-use shared-log"},
    {"suppress", "tobj suppress --json"},
    {"name", "tobj name PhysicalDrive1 0 shared-log\n"
             "tobj name --no-notify PhysicalDrive1 1 scratch"},
    {"unname", "tobj unname '\\Device\\Harddisk1\\Partition2'"},
    {"regen", "tobj regen --json"},
    {"node", "tobj node status"},
    {"node start", "tobj node start"},
    {"node stop", "tobj node stop"},
    {"node status", "tobj node status"},
    {"mgr", "tobj mgr status --json"},
    {"mgr start", "tobj mgr start --instances 32"},
    {"mgr stop", "tobj mgr stop"},
    {"mgr status", "tobj mgr status --json"},
    {"cluster", "tobj cluster status --json"},
    {"cluster init", "tobj cluster init /srv/cluster1"},
    {"cluster status", "tobj cluster status --json"},
    {"cluster up", "tobj cluster up --nodes 3 --dir /tmp/c3\n"
                   "tobj cluster exec --dir /tmp/c3 2 -- list\n"
                   "tobj cluster down --dir /tmp/c3"},
    {"cluster exec", "tobj cluster exec --dir /tmp/c3 1 -- list --json"},
    {"cluster down", "tobj cluster down --dir /tmp/c3"},
    {"remove-links", "tobj remove-links PhysicalDrive1"},
    {"drop-letters", "tobj drop-letters PhysicalDrive1"},
    {"wipe", "tobj wipe PhysicalDrive1 --yes"},
    {"guard", "tobj guard -- sfdisk --no-reread /dev/sdb < layout.sfdisk"},
    {"watch", "tobj watch"},
    {"notify", "tobj notify --json"},
    {"disk", "tobj disk check shared.img"},
    {"disk create", "tobj disk create shared.img --size 64M --logical 3:8M --logical 1:16M:7\n"
                    "tobj disk create --device /dev/sdb --logical 8:1G"},
    {"disk check", "tobj disk check shared.img --json\n"
                   "tobj disk check /dev/sdb --sector-size 4096"},
    {"resolve", "tobj resolve shared-log --json"},
    {"notify", "tobj notify --json"},
    {"demo", "tobj demo\n"
             "tobj demo --nodes 5 --dir /tmp/demo5 --keep"},
};

constexpr std::string_view kExitCodes = "Exit codes:\n"
                                        "  0  done\n"
                                        "  1  failed, or the answer is no (a name is free, a disk "
                                        "is not fit for the cluster)\n"
                                        "  2  the command line is wrong\n"
                                        "  3  node status, mgr status: the service does not run";

std::string PathOf(const CLI::App *app) {
    std::string path;
    for (; app->get_parent() != nullptr; app = app->get_parent())
        path = app->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

std::string FooterOf(std::string_view lines) {
    std::string text = "Example:";
    size_t from = 0;
    while (from <= lines.size()) {
        const size_t end = std::min(lines.find('\n', from), lines.size());
        text += "\n  " + std::string(lines.substr(from, end - from));
        from = end + 1;
    }
    return text;
}

void Walk(CLI::App *app) {
    const std::string path = PathOf(app);
    for (const Example &e : kExamples)
        if (e.command == path)
            app->footer(FooterOf(e.lines) + (path.empty() ? "\n\n" + std::string(kExitCodes) : ""));
    for (CLI::App *sub : app->get_subcommands([](const CLI::App *) { return true; }))
        Walk(sub);
}

} // namespace

void AddHelpExamples(CLI::App &app) { Walk(&app); }

} // namespace tobj
