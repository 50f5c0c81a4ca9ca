/*
 * Turns Slot descriptions into zero-filled DISKINFO and PARTINFO records and chains each disk
 * behind the one before. The records live in deques, which do not move elements when they grow, so
 * returned pointers and pNext links stay good.
 */
#include "reconcile_test_util.h"

#include <algorithm>
#include <cstring>

namespace rectest {

namespace {

// Cuts the text at 127 bytes, so the zero fill leaves a terminator.
void SetField(char (&field)[TOBJ_LINK_NAME_SIZE], const std::string &text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

} // namespace

DISKINFO *MadeInventory::AddDisk(DWORD signature, const std::vector<Slot> &slots) {
    std::vector<PARTINFO> &made = slots_.emplace_back(slots.size());
    DWORD valid = 0;
    for (size_t k = 0; k < slots.size(); ++k) {
        PARTINFO &p = made[k];
        std::memset(&p, 0, sizeof p);
        p.bValid = slots[k].valid ? 1 : 0;
        valid += p.bValid;
        SetField(p.szLinkName, slots[k].link);
        SetField(p.szNewLinkName, slots[k].requested);
        SetField(p.szDevicePath, slots[k].path);
        // Marked as linked only if the slot is valid and has a link name.
        p.bLinked = slots[k].valid && !slots[k].link.empty() ? 1 : 0;
        p.StartingOffset.QuadPart = slots[k].start;
        p.PartitionLength.QuadPart = slots[k].length;
    }
    DISKINFO &disk = disks_.emplace_back();
    std::memset(&disk, 0, sizeof disk);
    disk.hDisk = INVALID_HANDLE_VALUE;
    disk.dwSignature = signature;
    disk.nSlots = static_cast<DWORD>(made.size());
    disk.nValidSlots = valid;
    disk.pSlots = made.empty() ? nullptr : made.data();
    if (disks_.size() > 1)
        disks_[disks_.size() - 2].pNext = &disk;
    return &disk;
}

} // namespace rectest
