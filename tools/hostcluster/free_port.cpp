#include "hostcluster/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hostcluster {
namespace {

// Binds a socket to address:port (port 0: any free one); gives the port bound,
// 0 when it can't. The socket stays in *held so that the port stays taken
// while the other addresses are tried.
uint16_t Bind(const std::string &address, uint16_t port, std::vector<int> *held) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    held->push_back(fd);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    socklen_t size = sizeof at;
    if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size) != 0)
        return 0;
    return ntohs(at.sin_port);
}

} // namespace

uint16_t FreePortOn(const std::vector<std::string> &addresses) {
    constexpr int kTries = 8;
    for (int attempt = 0; attempt < kTries && !addresses.empty(); ++attempt) {
        std::vector<int> held;
        uint16_t port = Bind(addresses.front(), 0, &held);
        for (size_t i = 1; port != 0 && i < addresses.size(); ++i)
            if (Bind(addresses[i], port, &held) != port)
                port = 0;
        for (const int fd : held)
            close(fd);
        if (port != 0)
            return port;
    }
    return 0;
}

} // namespace hostcluster
