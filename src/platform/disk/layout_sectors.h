// The sectors that a handle's last layout request read (the MBR and the EBRs
// of its chain), kept so that the reads which follow it on the same handle get
// each of them without reading the disk a second time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tobjplat {

// Not thread-safe: its handle guards it.
class LayoutSectors {
public:
    // At most this many bytes are kept (8,192 sectors of 512 bytes); a layout
    // read that reads more keeps its first sectors only, and the rest are read
    // from the disk when asked for.
    static constexpr size_t kMaxBytes = size_t{4} << 20;
    // Sectors made room for at the first one kept: the MBR and 64 EBRs, and
    // the end of the chain.
    static constexpr size_t kFirstSectors = 66;

    // Keeps sector `lba` of `size` bytes as just read. A sector kept already
    // keeps its first copy.
    void Keep(uint64_t lba, const uint8_t *sector, uint32_t size);
    // Copies kept sector `lba` of `size` bytes to `out` and forgets it, so that
    // it is handed out once; false when it is not kept (or was handed out).
    bool Take(uint64_t lba, uint32_t size, uint8_t *out);
    void Clear();
    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        uint64_t lba;
        size_t at; // offset of its bytes in bytes_
        bool taken;
    };
    // The entry of `lba`, or null.
    Entry *Find(uint64_t lba);

    // Grows by realloc: a large block then moves by remapping its pages, with
    // neither a copy nor a fresh touch of what it holds.
    struct Free {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::vector<Entry> entries_; // sorted by lba
    std::unique_ptr<uint8_t, Free> bytes_;
    size_t used_ = 0;     // bytes kept in bytes_
    size_t capacity_ = 0; // bytes bytes_ holds room for
    uint32_t size_ = 0; // the size of every kept sector
    size_t next_ = 0;   // where the next Take usually finds its sector
};

} // namespace tobjplat
