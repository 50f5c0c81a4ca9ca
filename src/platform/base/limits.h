// Named limits of the platform layer, each with the reason for its value.
#pragma once

#include <cstdint>

namespace tobjplat::limits {

// The partition table ends at byte 512 of a sector, so no sector can be smaller.
inline constexpr uint32_t kMinSectorSize = 512;
// The largest sector size a disk driver reports; it bounds every sector buffer.
inline constexpr uint32_t kMaxSectorSize = 65536;

// Well above the 1,022 EBRs that the library's second layout buffer of 131,072
// bytes holds, yet small enough that a looping or endless chain fails quickly.
inline constexpr uint32_t kMaxChainedEbrs = 4096;

// Largest values of the CHS fields of a partition entry (10-bit cylinder, head
// byte, 6-bit sector); an address beyond them is stored as this triple.
inline constexpr uint32_t kMaxChsCylinder = 1023;
inline constexpr uint32_t kMaxChsHead = 254;
inline constexpr uint32_t kMaxChsSector = 63;

} // namespace tobjplat::limits
