// What tobjmgr answers on its pipe. A client connects, sends nothing and reads
// the reply: 4 bytes, the status of the regeneration that answered it and that
// regeneration's number (counted from 1 at the service's start, its low 24
// bits, little-endian), so a client can tell which one took its change in.
#pragma once

#include <array>
#include <cstdint>

namespace tobjmgr {

// The pipe on its node, and the service's name among the node's services.
inline constexpr char kPipeName[] = "\\\\.\\pipe\\TOBJMgr";
inline constexpr char kProgram[] = "tobjmgr";

enum class Status : uint8_t {
    kRegenerated = 0,   // the node's links were regenerated from the stamps of its disks
    kNoEligibleDisk = 1, // regenerated, but no disk holds an eligible partition
    kNotRegenerated = 2, // no regeneration for this connection: the service stops, or the
                         // disk guard could not be had
};

struct Reply {
    Status status = Status::kRegenerated;
    uint64_t number = 0; // of the regeneration; 0 when none ran for it
};

inline constexpr size_t kReplySize = 4;

inline std::array<uint8_t, kReplySize> Encode(const Reply &reply) {
    return {static_cast<uint8_t>(reply.status), static_cast<uint8_t>(reply.number),
            static_cast<uint8_t>(reply.number >> 8), static_cast<uint8_t>(reply.number >> 16)};
}

inline Reply Decode(const std::array<uint8_t, kReplySize> &bytes) {
    return Reply{static_cast<Status>(bytes[0]),
                 static_cast<uint64_t>(bytes[1]) | static_cast<uint64_t>(bytes[2]) << 8 |
                     static_cast<uint64_t>(bytes[3]) << 16};
}

} // namespace tobjmgr
