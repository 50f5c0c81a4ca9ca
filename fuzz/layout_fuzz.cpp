// Fuzzer of the MBR/EBR codec: the input is a disk in memory (sector size from
// its first byte: odd 4096, even 512). Whatever parses must be written back as
// it is and parse to the same layout again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal/layout_codec.h"

namespace {

using namespace tobjplat::layout;

class MemoryDisk : public SectorDevice {
public:
    MemoryDisk(uint32_t sector_size, const uint8_t *data, size_t size)
        : sector_size_(sector_size), bytes_(data, data + size / sector_size * sector_size) {}
    uint32_t sector_size() const override { return sector_size_; }
    uint64_t sector_count() const override { return bytes_.size() / sector_size_; }
    DWORD Read(uint64_t lba, uint8_t *sector) override {
        std::memcpy(sector, bytes_.data() + lba * sector_size_, sector_size_);
        return ERROR_SUCCESS;
    }
    DWORD Write(uint64_t lba, const uint8_t *sector) override {
        std::memcpy(bytes_.data() + lba * sector_size_, sector, sector_size_);
        return ERROR_SUCCESS;
    }

private:
    uint32_t sector_size_;
    std::vector<uint8_t> bytes_;
};

int ExtendedMbrEntries(const Layout &layout) {
    int n = 0;
    for (int i = 0; i < 4; ++i)
        n += layout.entries[i].PartitionType == 5 || layout.entries[i].PartitionType == 15;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    MemoryDisk disk((data[0] & 1) ? 4096 : 512, data + 1, size - 1);
    if (disk.sector_count() == 0)
        return 0; // no sector to write an MBR to
    // Writing adds the mark to an MBR without one, which shows its signature.
    const bool marked = data[1 + 510] == 0x55 && data[1 + 511] == 0xAA;
    Layout layout;
    if (Parse(disk, &layout).error != ERROR_SUCCESS || ExtendedMbrEntries(layout) > 1)
        return 0; // the writer takes one extended MBR entry only
    for (PARTITION_INFORMATION &e : layout.entries)
        e.RewritePartition = TRUE;
    if (Write(disk, Chs{255, 63}, layout.entries).error != ERROR_SUCCESS)
        std::abort();
    Layout again;
    if (Parse(disk, &again).error != ERROR_SUCCESS ||
        (marked && again.signature != layout.signature) ||
        again.entries.size() != layout.entries.size())
        std::abort();
    for (size_t i = 0; i < layout.entries.size(); ++i) {
        again.entries[i].RewritePartition = TRUE;
        if (std::memcmp(&again.entries[i], &layout.entries[i], sizeof(PARTITION_INFORMATION)) != 0)
            std::abort();
    }
    return 0;
}
