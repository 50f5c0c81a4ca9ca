#include "testbed/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace testbed {
namespace {

// Whether a socket binds to address:port. The socket stays in *held so that
// the port stays taken while the other addresses are tried.
bool Binds(const std::string &address, uint16_t port, std::vector<int> *held) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    held->push_back(fd);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &at.sin_addr) == 1 &&
           bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
}

} // namespace

uint16_t FreePortOn(const std::vector<std::string> &addresses) {
    // Below the system's range of ephemeral ports, which its clients take as
    // their own ends at any time: a port free there now is one that only a
    // listener could take before the agents do.
    unsigned low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    const unsigned first = 10000;
    if (low <= first + 100)
        return 0;
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<unsigned> pick(first, low - 1);
    constexpr int kTries = 64;
    for (int attempt = 0; attempt < kTries && !addresses.empty(); ++attempt) {
        const auto port = static_cast<uint16_t>(pick(random));
        std::vector<int> held;
        bool free = true;
        for (size_t i = 0; free && i < addresses.size(); ++i)
            free = Binds(addresses[i], port, &held);
        for (const int fd : held)
            close(fd);
        if (free)
            return port;
    }
    return 0;
}

} // namespace testbed
