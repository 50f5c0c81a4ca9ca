// Helpers of the platform tests: raw disk handles and drive layouts through the
// Win32 calls, and an image held in memory as a disk for the layout codec.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/layout_codec.h"
#include "kit/image.h"
#include "tobjplat/win32/files.h"
#include "winioctl.h"

namespace plat_test {

// CreateFileA("\\.\<name>"); INVALID_HANDLE_VALUE on failure.
HANDLE OpenDevice(const std::string &name, DWORD access = GENERIC_READ | GENERIC_WRITE);
HANDLE OpenDisk(int number, DWORD access = GENERIC_READ | GENERIC_WRITE);

// IOCTL_DISK_GET_DRIVE_LAYOUT into a buffer of `buffer_size` bytes. On failure
// the result is empty and *error holds the last error.
struct DriveLayout {
    DWORD count = 0;
    DWORD signature = 0;
    DWORD bytes_returned = 0;
    std::vector<PARTITION_INFORMATION> entries;
};
bool GetLayout(HANDLE disk, DriveLayout *layout, DWORD *error, DWORD buffer_size = 131072);

// IOCTL_DISK_SET_DRIVE_LAYOUT with `signature` and `entries` (their
// RewritePartition as given).
bool SetLayout(HANDLE disk, DWORD signature, const std::vector<PARTITION_INFORMATION> &entries,
               DWORD *error);

// A kit image as a disk for the codec; writes go to the image.
class ImageDisk : public tobjplat::layout::SectorDevice {
public:
    explicit ImageDisk(kit::Image &image) : image_(image) {}
    uint32_t sector_size() const override { return image_.sector_size(); }
    uint64_t sector_count() const override { return image_.sectors(); }
    DWORD Read(uint64_t lba, uint8_t *sector) override;
    DWORD Write(uint64_t lba, const uint8_t *sector) override;

private:
    kit::Image &image_;
};

// A disk of any size that holds only the sectors written to it (others read
// as zeros), for layouts beyond what an image in memory can hold.
class SparseDisk : public tobjplat::layout::SectorDevice {
public:
    SparseDisk(uint32_t sector_size, uint64_t sectors)
        : sector_size_(sector_size), sectors_(sectors) {}
    uint32_t sector_size() const override { return sector_size_; }
    uint64_t sector_count() const override { return sectors_; }
    DWORD Read(uint64_t lba, uint8_t *sector) override;
    DWORD Write(uint64_t lba, const uint8_t *sector) override;
    size_t written() const { return data_.size(); }

private:
    uint32_t sector_size_;
    uint64_t sectors_;
    std::map<uint64_t, std::vector<uint8_t>> data_;
};

// A chain of `ebrs` EBRs, each followed by a one-sector logical drive of type 6,
// in an extended partition from sector 1: compact enough for thousands of EBRs.
kit::Image DenseChain(uint32_t sector_size, uint32_t ebrs);

} // namespace plat_test
