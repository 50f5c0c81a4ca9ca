// The sectors kept from a handle's last layout request.
#include "disk/layout_sectors.h"

#include <algorithm>
#include <cstring>

namespace tobjplat {

void LayoutSectors::Keep(uint64_t lba, const uint8_t *sector, uint32_t size) {
    if (!entries_.empty() && size != size_)
        return;
    // A chain runs forward as a rule, so the entry mostly goes at the end.
    const bool last = entries_.empty() || entries_.back().lba < lba;
    if (used_ + size > kMaxBytes || (!last && Find(lba) != nullptr))
        return;
    if (used_ + size > capacity_) {
        // Room for the sectors of a disk of 64 drives at first: its bytes are
        // then had in one allocation, which the next handle's cache reuses.
        const size_t capacity =
            capacity_ == 0 ? size_t{kFirstSectors} * size : std::min(2 * capacity_, kMaxBytes);
        auto *grown = static_cast<uint8_t *>(std::realloc(bytes_.get(), capacity));
        if (grown == nullptr)
            return; // the sector is read from the disk again when asked for
        static_cast<void>(bytes_.release());
        bytes_.reset(grown);
        capacity_ = capacity;
        if (entries_.capacity() == 0)
            entries_.reserve(kFirstSectors);
    }
    size_ = size;
    const Entry entry{lba, used_, false};
    std::memcpy(bytes_.get() + used_, sector, size);
    used_ += size;
    const auto place =
        last ? entries_.end()
             : std::upper_bound(entries_.begin(), entries_.end(), lba,
                                [](uint64_t value, const Entry &e) { return value < e.lba; });
    entries_.insert(place, entry);
}

LayoutSectors::Entry *LayoutSectors::Find(uint64_t lba) {
    // The reads behind a layout request ask for its sectors in chain order.
    if (next_ < entries_.size() && entries_[next_].lba == lba)
        return &entries_[next_];
    if (entries_.empty() || lba < entries_.front().lba || lba > entries_.back().lba)
        return nullptr;
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), lba,
                                     [](const Entry &e, uint64_t value) { return e.lba < value; });
    if (it == entries_.end() || it->lba != lba)
        return nullptr;
    next_ = static_cast<size_t>(it - entries_.begin());
    return &*it;
}

bool LayoutSectors::Take(uint64_t lba, uint32_t size, uint8_t *out) {
    if (size != size_)
        return false;
    Entry *entry = Find(lba);
    if (entry == nullptr || entry->taken)
        return false;
    std::memcpy(out, bytes_.get() + entry->at, size);
    entry->taken = true;
    next_ += 1;
    return true;
}

void LayoutSectors::Clear() {
    entries_.clear();
    used_ = 0;
    size_ = 0;
    next_ = 0;
}

} // namespace tobjplat
