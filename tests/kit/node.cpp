#include "kit/node.h"

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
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

namespace {

// The first port that the kernel hands out to connections.
int EphemeralLow() {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    return low;
}

} // namespace

uint16_t FreePort() {
    const int high = std::clamp(EphemeralLow(), 2048, 65536);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(std::max(1024, high - 12000), high - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint16_t port = static_cast<uint16_t>(pick(random));
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
        if (fd >= 0)
            close(fd);
        if (free)
            return port;
    }
    return 0;
}

} // namespace kit
