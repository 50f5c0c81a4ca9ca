// The outside tools that make and read the disk images of the tests (the
// images themselves are the tools' builder's, diskimage/image.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// Outside tools: run sfdisk with `script` on `path` (an existing file), or mkntfs
// or mkfs.fat on a region of it. Return false (after printing the tool's output)
// on failure. sfdisk of util-linux 2.38 knows only 512-byte sectors: for other
// sizes the same script is loaded by `fdisk -b <size>` (its "I" command). Like
// every such tool, they write 0x55 0xAA at byte 510 of an MBR, an EBR or a boot
// sector whatever the sector size, never at the end of a larger sector.
bool RunSfdisk(const std::string &path, const std::string &script, uint32_t sector_size = 512);
bool RunMkntfs(const std::string &path, uint64_t offset_bytes, uint64_t size_bytes,
               uint32_t sector_size = 512);
// `fat_bits` is 12, 16 or 32 (mkfs.fat -F); FAT32 with one sector per cluster,
// so that it fits in some 33 MB of 512-byte sectors.
bool RunMkfsFat(const std::string &path, uint64_t offset_bytes, uint64_t size_bytes,
                int fat_bits, uint32_t sector_size = 512);

// A partition as util-linux reads it back (its dump script).
struct ToolPartition {
    int number = 0;      // 1-4 primary, 5 on logical drives
    uint64_t start = 0;  // absolute sector
    uint64_t size = 0;   // sectors
    uint8_t type = 0;
};
// The partition tables of `path` as util-linux reads them (`sfdisk --dump`, or
// fdisk's dump for other sector sizes), in its order; false when it can't.
bool ReadPartitionsWithTool(const std::string &path, std::vector<ToolPartition> *parts,
                            uint32_t sector_size = 512, uint32_t *label_id = nullptr);
// The partitions of `path` as libblkid reads them (`partx --show`), whose MBR
// reader follows the Linux kernel's: extended entries of types 5, 15 and 0x85,
// every extended entry of the MBR, a link of length 0 ends the chain, and the
// 3rd and 4th entries of an EBR count only when they lie inside the extended
// partition. In partx's order (the number of a logical drive from 5 up); false
// when it can't.
bool ReadPartitionsAsKernel(const std::string &path, std::vector<ToolPartition> *parts,
                            uint32_t sector_size = 512);

} // namespace kit
