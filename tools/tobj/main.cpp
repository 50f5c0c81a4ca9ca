// tobj: command-line administration of a node's raw partition links.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tobj.h"

int main(int argc, char **argv) {
    CLI::App app{"Inventory, naming and renumbering of the raw logical partitions of a node"};
    app.name("tobj");
    app.require_subcommand(1);
    // Lets --machine stand behind a subcommand too. Subcommands inherit this setting when they are
    // created, so it must come before the Add calls below.
    app.fallthrough();
    std::string machine;
    app.add_option("--machine", machine,
                   "Machine root (node) to work on; default: the TOBJ_MACHINE environment variable")
        ->type_name("DIR");

    tobj::Command chosen;
    tobj::AddMachineCommands(app, &chosen);
    tobj::AddInventoryCommands(app, &chosen);
    tobj::AddRenumberCommand(app, &chosen);
    // Extends the "machine" subcommand, so AddMachineCommands must have run: get_subcommand throws
    // when the name is unknown.
    tobj::AddBootCommands(*app.get_subcommand("machine"), &chosen);
    tobj::AddRegistryCommands(app, &chosen);
    tobj::AddDeviceCommands(app, &chosen);
    tobj::AddInUseCommand(app, &chosen);
    tobj::AddSuppressCommand(app, &chosen);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // exit() prints the help or the error. It gives 0 for --help, and its other codes are
        // folded into kExitUsage.
        return app.exit(e) == 0 ? tobj::kExitOk : tobj::kExitUsage;
    }

    // The option wins over an inherited variable. It is made absolute so that a later change of
    // the working directory can't redirect it.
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
    // Tested before the command runs; commands that create the node clear needs_node.
    if (chosen.needs_node && !std::filesystem::exists(std::filesystem::path(root) / "machine.db")) {
        tobj::Complain(std::string("no node at ") + root + " (make one with 'tobj machine init')");
        return tobj::kExitFailed;
    }
    return chosen.run();
}
