// Fuzzer of the MBR/EBR codec: the input is a disk in memory (sector size from
// its first byte: odd 4096, even 512). Whatever parses must be written back
// (every entry marked), changing no byte but the tables and the mark of its
// table sectors and the signature of the MBR, and parse to the same layout again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/layout_codec.h"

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
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    uint32_t sector_size_;
    std::vector<uint8_t> bytes_;
};

// A broken promise of the codec: says which, for whoever reads the find.
[[noreturn]] void Broken(const char *what) {
    std::fprintf(stderr, "layout_fuzz: %s\n", what);
    std::abort();
}

bool IsExtended(const PARTITION_INFORMATION &e) {
    return e.PartitionType == 5 || e.PartitionType == 15;
}

// Sector of each table as the layout places it: the MBR, then the first entry of
// an extended type in the previous table.
std::vector<uint64_t> TableSectors(const Layout &layout, uint32_t sector_size) {
    std::vector<uint64_t> where{0};
    for (size_t t = 0; 4 * (t + 1) < layout.entries.size(); ++t)
        for (size_t i = 4 * t; i < 4 * t + 4; ++i)
            if (IsExtended(layout.entries[i])) {
                where.push_back(static_cast<uint64_t>(layout.entries[i].StartingOffset.QuadPart) /
                                sector_size);
                break;
            }
    if (4 * where.size() != layout.entries.size())
        Broken("a parsed table is placed by no extended entry");
    return where;
}

// Bytes a rewrite may change: 446-511 of a table sector, 440-443 of the MBR.
bool MayChange(uint64_t lba, size_t offset, const std::vector<uint64_t> &tables) {
    if (lba == 0 && offset >= 440 && offset < 444)
        return true;
    if (offset < 446 || offset >= 512)
        return false;
    for (uint64_t t : tables)
        if (t == lba)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint32_t sector_size = (data[0] & 1) ? 4096 : 512;
    MemoryDisk disk(sector_size, data + 1, size - 1);
    if (disk.sector_count() == 0)
        return 0; // no sector to write an MBR to
    const std::vector<uint8_t> before = disk.bytes();
    Layout layout;
    if (Parse(disk, &layout).error != ERROR_SUCCESS)
        return 0;
    for (PARTITION_INFORMATION &e : layout.entries)
        e.RewritePartition = TRUE;
    if (const Outcome written = Write(disk, Chs{255, 63}, layout); written.error != ERROR_SUCCESS) {
        std::fprintf(stderr, "layout_fuzz: write refused: %s\n", written.why);
        Broken("a parsed layout is not written back");
    }
    const std::vector<uint64_t> tables = TableSectors(layout, sector_size);
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != disk.bytes()[i] && !MayChange(i / sector_size, i % sector_size, tables))
            Broken("the rewrite changed a byte outside the tables and the signature");
    Layout again;
    if (Parse(disk, &again).error != ERROR_SUCCESS || again.signature != layout.signature ||
        again.entries.size() != layout.entries.size())
        Broken("the rewritten disk does not read back");
    for (size_t i = 0; i < layout.entries.size(); ++i) {
        again.entries[i].RewritePartition = TRUE;
        if (std::memcmp(&again.entries[i], &layout.entries[i], sizeof(PARTITION_INFORMATION)) != 0)
            Broken("an entry reads back changed");
    }
    return 0;
}
