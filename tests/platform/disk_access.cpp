#include "disk_access.h"

#include <cstring>

namespace plat_test {

HANDLE OpenDevice(const std::string &name, DWORD access) {
    const std::string path = "\\\\.\\" + name;
    // Sharing both read and write lets a test keep several handles to the same device open at
    // once.
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

HANDLE OpenDisk(int number, DWORD access) {
    return OpenDevice("PhysicalDrive" + std::to_string(number), access);
}

bool GetLayout(HANDLE disk, DriveLayout *layout, DWORD *error, DWORD buffer_size) {
    std::vector<uint8_t> buffer(buffer_size, 0);
    // Copied to bytes_returned on failure too, so a test can see whether a failed call touched the
    // count.
    DWORD returned = 0xDEADBEEF;
    *layout = DriveLayout{};
    if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buffer.data(), buffer_size,
                         &returned, nullptr)) {
        *error = GetLastError();
        layout->bytes_returned = returned;
        return false;
    }
    *error = ERROR_SUCCESS;
    DRIVE_LAYOUT_INFORMATION head;
    // Only the fields before the entry array are copied; the structure itself declares room for a
    // single entry.
    std::memcpy(&head, buffer.data(), offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry));
    layout->count = head.PartitionCount;
    layout->signature = head.Signature;
    layout->bytes_returned = returned;
    layout->entries.resize(head.PartitionCount);
    // Relies on a successful call having put all the counted entries into the buffer.
    std::memcpy(layout->entries.data(),
                buffer.data() + offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry),
                sizeof(PARTITION_INFORMATION) * head.PartitionCount);
    return true;
}

bool SetLayout(HANDLE disk, DWORD signature, const std::vector<PARTITION_INFORMATION> &entries,
               DWORD *error) {
    const size_t head = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
    // The size follows the number of entries: with an 8-byte header and 32-byte entries, four of
    // them make 8 + 4 * 32 = 136 bytes.
    std::vector<uint8_t> buffer(head + sizeof(PARTITION_INFORMATION) * entries.size(), 0);
    const DWORD count = static_cast<DWORD>(entries.size());
    std::memcpy(buffer.data() + offsetof(DRIVE_LAYOUT_INFORMATION, PartitionCount), &count,
                sizeof count);
    std::memcpy(buffer.data() + offsetof(DRIVE_LAYOUT_INFORMATION, Signature), &signature,
                sizeof signature);
    // data() of an empty vector may be null, which memcpy does not allow even for a length of 0.
    if (!entries.empty())
        std::memcpy(buffer.data() + head, entries.data(),
                    sizeof(PARTITION_INFORMATION) * entries.size());
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(disk, IOCTL_DISK_SET_DRIVE_LAYOUT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    *error = ok ? ERROR_SUCCESS : GetLastError();
    return ok;
}

// The caller's buffer must hold a full sector, and lba must lie inside the image, as no range is
// checked here.
DWORD ImageDisk::Read(uint64_t lba, uint8_t *sector) {
    std::memcpy(sector, image_.sector(lba), image_.sector_size());
    return ERROR_SUCCESS;
}

DWORD ImageDisk::Write(uint64_t lba, const uint8_t *sector) {
    std::memcpy(image_.sector(lba), sector, image_.sector_size());
    return ERROR_SUCCESS;
}

DWORD SparseDisk::Read(uint64_t lba, uint8_t *sector) {
    const auto found = data_.find(lba);
    if (found == data_.end())
        std::memset(sector, 0, sector_size_);
    else
        std::memcpy(sector, found->second.data(), sector_size_);
    return ERROR_SUCCESS;
}

DWORD SparseDisk::Write(uint64_t lba, const uint8_t *sector) {
    // A second write replaces the first. A sector written with zeros is stored too, and counts in
    // written().
    data_[lba].assign(sector, sector + sector_size_);
    return ERROR_SUCCESS;
}

diskimage::Image DenseChain(uint32_t sector_size, uint32_t ebrs) {
    const uint64_t first = 1;
    diskimage::Image image(sector_size, first + 2 * uint64_t{ebrs});
    image.SetEntry(0, 0, diskimage::TableEntry{0, 5, static_cast<uint32_t>(first), 2 * ebrs});
    for (uint32_t k = 0; k < ebrs; ++k) {
        const uint64_t ebr = first + 2 * uint64_t{k};
        image.SetEntry(ebr, 0, diskimage::TableEntry{0, 6, 1, 1});
        if (k + 1 < ebrs)
            image.SetEntry(ebr, 1, diskimage::TableEntry{0, 5, 2 * (k + 1), 2});
    }
    return image;
}

} // namespace plat_test
