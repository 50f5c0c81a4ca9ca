// Slots of an inventory (or of a chain of scanned records) found by what the
// administrator names: a link name, a device path, a disk and a slot number.
#pragma once

#include <string>
#include <vector>

#include "tobjlib.h"

namespace tobj {

struct SlotRef {
    DISKINFO *disk = nullptr; // null: not found
    DWORD slot = 0;
    PARTINFO &get() const { return disk->pSlots[slot]; }
};

// The name field holds `name` (up to its first NUL or its end; ASCII letter
// case ignored).
bool HoldsName(const char (&field)[TOBJ_LINK_NAME_SIZE], const std::string &name);

// The first eligible slot, in chain and slot order and other than `skip`, whose
// requested name or, failing that, current name is `name` (ASCII letter case
// ignored): the slot that decides IsLinkNameInUse when `skip` is null.
SlotRef FindNameHolder(DISKINFO *chain, const std::string &name, const PARTINFO *skip = nullptr);

// The first slot whose device path is `path` (letter case ignored), eligible or not.
SlotRef FindSlotByPath(DISKINFO *chain, const std::string &path);

// Slot `slot` of disk number `disk`; not found when the chain lacks the disk or
// the disk that slot.
SlotRef FindSlotOfDisk(DISKINFO *chain, int disk, DWORD slot);

// Every eligible slot of a chain of the library's records whose stamp holds
// `name` as the library reads it for a link (ASCII letter case ignored), in
// chain order. More than one: the name is the link of none of them.
std::vector<SlotRef> StampHolders(DISKINFO *chain, const std::string &name);

// Why the name that `slot` carries is the link of no partition, by the
// library's rules: its stamp's name is refused, or `holders` (its StampHolders)
// are more than one; "" when neither is so.
std::string LinkRefusal(const SlotRef &slot, const std::vector<SlotRef> &holders);

// "PhysicalDrive<n> slot <k> (<device path>)".
std::string SlotPlace(const SlotRef &slot);

} // namespace tobj
