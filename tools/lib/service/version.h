// `--version` of every program of the package: "<program> <version>", exit 0.
#pragma once

#include <CLI/CLI.hpp>

namespace tobjservice {

inline void AddVersionFlag(CLI::App &app) {
    app.set_version_flag("--version", app.get_name() + " " TOBJ_VERSION,
                         "Print the program's name and version and exit");
}

} // namespace tobjservice
