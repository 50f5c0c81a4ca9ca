// The agent's start: settings, lock, listener and run files.
#include "startup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tobjplat/node_network.h"

namespace tobjnode {
namespace {

// Connections that may wait for the loop to accept them.
constexpr int kBacklog = 128;

bool WriteWhole(const std::string &path, const std::string &text, std::string *why) {
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        0644);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        *why = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
    }
    return ok;
}

} // namespace

std::string PidFilePath(const std::string &root) { return root + "/run/tobjnode.pid"; }
std::string EndpointFilePath(const std::string &root) { return root + "/run/tobjnode.endpoint"; }
std::string LockFilePath(const std::string &root) { return root + "/run/tobjnode.lock"; }
std::string LogFilePath(const std::string &root) { return root + "/log/tobjnode.log"; }

bool ReadSetup(const std::string &root, Setup *setup, std::string *why) {
    tobjplat::NodeNetwork network;
    if (const DWORD error = tobjplat::ReadNodeNetwork(&network); error != ERROR_SUCCESS) {
        *why = "cannot read the node's network settings (" + std::string(tobjplat::kNetworkKey) +
               "): error " + std::to_string(error);
        return false;
    }
    in_addr parsed{};
    if (network.address.empty() || inet_pton(AF_INET, network.address.c_str(), &parsed) != 1) {
        *why = network.address.empty()
                   ? "the node has no address (value Address of " +
                         std::string(tobjplat::kNetworkKey) + "; see tobj machine init --cluster)"
                   : "the node's address is no IPv4 address: " + network.address;
        return false;
    }
    setup->address = network.address;
    setup->port = network.agent_port;
    const std::string key_path = root + "/cluster.key";
    if (tobjplat::net::LoadKeyFile(key_path, &setup->key, why) != ERROR_SUCCESS)
        return false;
    if (!setup->key.private_to_owner) {
        *why = key_path + " may be read by others than its owner (chmod 600 it)";
        return false;
    }
    return true;
}

bool LockNode(const std::string &root, int *lock_fd, std::string *why) {
    mkdir((root + "/run").c_str(), 0755);
    const std::string path = LockFilePath(root);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::string pid;
        std::ifstream(PidFilePath(root)) >> pid;
        *why = "another tobjnode serves this node" + (pid.empty() ? "" : " (pid " + pid + ")");
        close(fd);
        return false;
    }
    *lock_fd = fd;
    return true;
}

bool Listen(const std::string &address, uint16_t port, int *fd, std::string *why) {
    const std::string where = address + ":" + std::to_string(port);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *why = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (bind(s, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 || listen(s, kBacklog) != 0) {
        *why = "cannot listen on " + where + ": " + std::strerror(errno);
        close(s);
        return false;
    }
    *fd = s;
    return true;
}

bool WriteRunFiles(const std::string &root, const std::string &address, uint16_t port,
                   std::string *why) {
    return WriteWhole(EndpointFilePath(root), address + " " + std::to_string(port) + "\n", why) &&
           WriteWhole(PidFilePath(root), std::to_string(getpid()) + "\n", why);
}

void RemoveRunFiles(const std::string &root) {
    long pid = 0;
    std::ifstream(PidFilePath(root)) >> pid;
    if (pid != getpid())
        return;
    unlink(PidFilePath(root).c_str());
    unlink(EndpointFilePath(root).c_str());
}

} // namespace tobjnode
