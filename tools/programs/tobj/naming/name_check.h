// `tobj name` after its stamp: the disks read again, and when another
// partition carries the same name (given by another writer at the same
// moment), the stamp written is taken back. Each writer checks after its own
// write, so of two writers at once at most one keeps the name, whatever
// guard either took.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tobjlib.h"

namespace tobj {

// The first bytes of a stamp sector, as they stood before a name was stamped.
struct OldStamp {
    std::vector<uint8_t> bytes; // empty when they could not be read
    std::string why;            // then why
};

// Reads the stamp bytes of `slot` (of `disk`) from the disk.
OldStamp ReadOldStamp(const DISKINFO &disk, const PARTINFO &slot);

// After `slot` of `disk` was given the name `name` (written as its stamp and
// defined as its link by the library): "" when no other eligible partition
// of this node's disks carries the name. Otherwise the node's link of the name
// to the partition goes, and the old stamp goes back (with the old name's link)
// only into a sector that is still an EBR and still holds the stamp written;
// the result says who holds the name and what became of the stamp, as the end
// of "cannot give ... the name NAME: ...".
std::string UndoIfNamedTwice(const DISKINFO &disk, const PARTINFO &slot, const std::string &name,
                             const OldStamp &old);

} // namespace tobj
