/*
 * Makes a node step by step: a unique folder, TOBJ_MACHINE set to it, the platform layer's
 * MachineInit, and a link to the running program. The order matters, since MachineInit gets no
 * path and the link needs an existing node. The first step that fails ends the work with its
 * reason in *why.
 */
#include "kit/node.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "hostcluster/free_port.h"
#include "tobjplat/node/machine.h"

namespace kit {

std::string RunningExecutable() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

bool MakeNode(const std::string &stem, std::string *root, std::string *why) {
    std::string folder = TempFolder() + "/" + stem + "-XXXXXX";
    // mkdtemp replaces the XXXXXX inside the string's own buffer, so from here on `folder` is the
    // real name. When it fails, *root stays as it was.
    if (mkdtemp(folder.data()) == nullptr) {
        *why = "cannot make a machine root from " + folder;
        return false;
    }
    *root = folder;
    if (setenv("TOBJ_MACHINE", folder.c_str(), 1) != 0) {
        *why = "cannot set TOBJ_MACHINE";
        return false;
    }
    if (const DWORD error = tobjplat::MachineInit(); error != ERROR_SUCCESS) {
        *why = "MachineInit in " + folder + " failed with error " + std::to_string(error);
        return false;
    }
    const std::string exe = RunningExecutable();
    if (exe.empty()) {
        *why = "cannot read /proc/self/exe";
        return false;
    }
    const std::string program = std::filesystem::path(exe).filename().string();
    if (const DWORD error = tobjplat::MachineLinkProgram(program, exe); error != ERROR_SUCCESS) {
        *why = "MachineLinkProgram " + program + " failed with error " + std::to_string(error);
        return false;
    }
    return true;
}

uint16_t FreePort() { return hostcluster::FreePortOn({"0.0.0.0"}); }

} // namespace kit
