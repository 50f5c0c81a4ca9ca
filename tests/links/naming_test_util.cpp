#include "naming_test_util.h"

#include <cstring>
#include <fstream>

namespace linktest {

int NamingTest::AddStampedDisk(const std::vector<std::optional<std::string>> &stamps,
                               uint32_t sector_size, int number) {
    std::vector<diskimage::Logical> drives(stamps.size());
    for (size_t k = 0; k < stamps.size(); ++k) {
        drives[k].sectors = 64;
        drives[k].stamp = stamps[k];
    }
    diskimage::Image image(sector_size, 0);
    std::vector<diskimage::Placed> placed = image.Standard(drives, 64, 16);
    image.SetDiskSignature(0x5EED0000u + static_cast<uint32_t>(disks_.size()));
    const std::string name = "stamped" + std::to_string(disks_.size()) + ".img";
    const int added = AddDisk(image, name, number);
    disks_[added] = DiskFile{ImagePath(name), sector_size, placed};
    return added;
}

std::string NamingTest::PathOf(int disk, size_t k) {
    // Drives count from 0, partitions from 1: k = 0 is Partition1.
    return "\\Device\\Harddisk" + std::to_string(disk) + "\\Partition" + std::to_string(k + 1);
}

std::vector<uint8_t> NamingTest::StampSector(int disk, size_t k) const {
    const DiskFile &d = disks_.at(disk);
    return diskimage::ReadSector(d.path, d.sector_size, d.placed.at(k).ebr);
}

void NamingTest::WriteStampSector(int disk, size_t k, const std::vector<uint8_t> &sector) const {
    const DiskFile &d = disks_.at(disk);
    // Opened for reading and writing, since opening for output alone would empty the image.
    std::fstream file(d.path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(d.placed.at(k).ebr * d.sector_size));
    file.write(reinterpret_cast<const char *>(sector.data()), static_cast<std::streamsize>(sector.size()));
    ASSERT_TRUE(file.good()) << d.path;
}

std::string NamingTest::StampOf(int disk, size_t k) const {
    const std::vector<uint8_t> sector = StampSector(disk, k);
    if (sector.size() < 136 || std::memcmp(sector.data(), "TVXLINK", 7) != 0)
        return kNoStamp;
    const char *field = reinterpret_cast<const char *>(sector.data()) + 7;
    // The name field starts behind the 7 magic bytes and holds up to 128; a full field needs no
    // NUL.
    return std::string(field, strnlen(field, 128));
}

// The result still belongs to the inventory.
DISKINFO *NamingTest::DiskOf(DISKINFO *inventory, int disk) {
    for (DISKINFO *d = inventory; d != nullptr; d = d->pNext)
        if (d->nDiskNumber == disk)
            return d;
    ADD_FAILURE() << "no disk " << disk << " in the inventory";
    return nullptr;
}

Strings NamingTest::LogSince(size_t mark) const {
    const Strings all = LogTexts();
    return mark < all.size() ? Strings(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end())
                             : Strings{};
}

} // namespace linktest
