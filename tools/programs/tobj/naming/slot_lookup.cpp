/*
 * Linear searches over a chain of disks and each disk's slot array, with two helpers that word the
 * outcome for messages. A SlotRef points into the chain it was found in, so it is good only while
 * that chain lives, and its disk must be tested for null before get(). StampHolders gathers the
 * list that LinkRefusal then judges.
 */
#include "tobj/naming/slot_lookup.h"

#include <cctype>
#include <cstring>

#include "tobjlib_rules.h"

namespace tobj {
bool HoldsName(const char (&field)[TOBJ_LINK_NAME_SIZE], const std::string &name) {
    const size_t length = strnlen(field, sizeof field);
    // Equal lengths first, so "ab" does not match a field holding "abc", and the loop never reads
    // past the end of name.
    if (length != name.size())
        return false;
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(field[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

SlotRef FindNameHolder(DISKINFO *chain, const std::string &name, const PARTINFO *skip) {
    for (DISKINFO *d = chain; d; d = d->pNext)
        for (DWORD k = 0; k < d->nSlots; ++k) {
            const PARTINFO &s = d->pSlots[k];
            // skip is compared by address, so it must point into this same chain; a copy of the
            // slot would not be skipped.
            if (s.bValid && &s != skip && (HoldsName(s.szNewLinkName, name) || HoldsName(s.szLinkName, name)))
                return SlotRef{d, k};
        }
    return SlotRef{};
}

SlotRef FindSlotByPath(DISKINFO *chain, const std::string &path) {
    for (DISKINFO *d = chain; d; d = d->pNext)
        for (DWORD k = 0; k < d->nSlots; ++k)
            if (HoldsName(d->pSlots[k].szDevicePath, path))
                return SlotRef{d, k};
    return SlotRef{};
}

SlotRef FindSlotOfDisk(DISKINFO *chain, int disk, DWORD slot) {
    for (DISKINFO *d = chain; d; d = d->pNext)
        if (d->nDiskNumber == disk)
            return slot < d->nSlots ? SlotRef{d, slot} : SlotRef{};
    return SlotRef{};
}

std::vector<SlotRef> StampHolders(DISKINFO *chain, const std::string &name) {
    std::vector<SlotRef> holders;
    NAMEHOLDERS *table = MakeNameHolders(chain);
    ForEachNameHolder(chain, table, name.c_str(),
                      [&](DISKINFO *disk, DWORD slot) { holders.push_back(SlotRef{disk, slot}); });
    FreeNameHolders(table);
    return holders;
}

std::string LinkRefusal(const SlotRef &slot, const std::vector<SlotRef> &holders) {
    if (holders.size() > 1)
        return "it is stamped on " + std::to_string(holders.size()) + " partitions";
    char field[TOBJ_LINK_NAME_SIZE];
    // An empty name field counts as no refusal and never reaches LinkNameRefusal.
    GetStampNameField(slot.disk, slot.slot, field);
    const char *why = field[0] != '\0' ? LinkNameRefusal(field) : nullptr;
    return why != nullptr ? why : "";
}

std::string SlotPlace(const SlotRef &slot) {
    return std::string(slot.disk->pszDiskName) + " slot " + std::to_string(slot.slot) + " (" +
           slot.get().szDevicePath + ")";
}

} // namespace tobj
