// The system's resolver (getaddrinfo), for the last step of gethostbyname. Kept
// apart from the Windows Sockets declarations, whose structures share their
// names with the C library's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tobjplat::resolver {

enum class Outcome {
    Found,
    NotFound,   // no such name
    TryAgain,   // a temporary failure (the name server did not answer)
    NoData,     // the name has no IPv4 address
    NoRecovery, // any other failure of the resolver
    NoMemory,
};

struct Answer {
    std::string canonical;           // the resolver's canonical name, or the name asked
    std::vector<uint32_t> addresses; // IPv4, network order, each once, in its order
};

Outcome Resolve(const std::string &name, Answer *answer);

// The outcome of a getaddrinfo result code (EAI_*).
Outcome OutcomeOf(int eai);

} // namespace tobjplat::resolver
