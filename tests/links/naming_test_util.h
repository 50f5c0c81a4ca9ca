// Helpers of the naming tests (stamping, link creation, regeneration): disks of
// raw logical drives with stamps, the inventory of the node, and the stamps as
// they stand in the image files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diskimage/image.h"
#include "links_test_util.h"

namespace linktest {

// What a stamp sector holds when it has no stamp.
inline const std::string kNoStamp = "<no stamp>";

class NamingTest : public LinksTest {
protected:
    // Adds a disk of raw logical drives, one per entry of `stamps` (nullopt: no
    // stamp), with the extended partition at sector 64 and each drive 16
    // sectors behind its EBR; gives the disk number.
    int AddStampedDisk(const std::vector<std::optional<std::string>> &stamps,
                       uint32_t sector_size = 512, int number = -1);
    // The device path of logical drive `k` of a disk of AddStampedDisk.
    static std::string PathOf(int disk, size_t k);
    // The stamp sector of drive `k` as it stands in the image file now.
    std::vector<uint8_t> StampSector(int disk, size_t k) const;
    // Overwrites that sector in the image file.
    void WriteStampSector(int disk, size_t k, const std::vector<uint8_t> &sector) const;
    // The name of its link stamp (kNoStamp without the magic).
    std::string StampOf(int disk, size_t k) const;
    // The disk of `inventory` with number `disk`; fails the test when missing.
    static DISKINFO *DiskOf(DISKINFO *inventory, int disk);
    // The number of log entries so far, and the texts logged from such a mark on.
    size_t LogMark() const { return LogTexts().size(); }
    Strings LogSince(size_t mark) const;

private:
    struct DiskFile {
        std::string path;
        uint32_t sector_size;
        std::vector<diskimage::Placed> placed;
    };
    std::map<int, DiskFile> disks_;
};

} // namespace linktest
