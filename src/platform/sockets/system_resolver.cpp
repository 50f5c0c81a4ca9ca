// getaddrinfo for IPv4 names, its result codes told apart as Windows Sockets does.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "sockets/system_resolver.h"

namespace tobjplat::resolver {

Outcome OutcomeOf(int eai) {
    switch (eai) {
    case 0:
        return Outcome::Found;
    case EAI_NONAME:
        return Outcome::NotFound;
    case EAI_AGAIN:
        return Outcome::TryAgain;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return Outcome::NoData;
    case EAI_MEMORY:
        return Outcome::NoMemory;
    default:
        return Outcome::NoRecovery;
    }
}

Outcome Resolve(const std::string &name, Answer *answer) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address
    hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0)
        return OutcomeOf(rc == EAI_SYSTEM && errno == ENOMEM ? EAI_MEMORY : rc);
    Answer result;
    result.canonical = found->ai_canonname ? found->ai_canonname : name;
    for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in))
            continue;
        const uint32_t address = reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr;
        if (std::find(result.addresses.begin(), result.addresses.end(), address) ==
            result.addresses.end())
            result.addresses.push_back(address);
    }
    freeaddrinfo(found);
    if (result.addresses.empty())
        return Outcome::NoData;
    *answer = std::move(result);
    return Outcome::Found;
}

} // namespace tobjplat::resolver
