#include "kit/node.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "tobjplat/machine.h"

namespace kit {

std::string RunningExecutable() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

bool MakeNode(const std::string &stem, std::string *root, std::string *why) {
    std::string folder = TempFolder() + "/" + stem + "-XXXXXX";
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

uint16_t FreePort(const std::string &address) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    socklen_t size = sizeof at;
    uint16_t port = 0;
    if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) == 1 &&
        bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size) == 0)
        port = ntohs(at.sin_port);
    close(fd);
    return port;
}

} // namespace kit
