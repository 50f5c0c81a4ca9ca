// Disk image builder: MBR and EBR tables, file-system boot sectors and link
// stamps, written byte-exact from named offsets. The tools make the cluster's
// shared disks with it; the test kit makes every layout the scan accepts and
// each one that breaks a rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diskimage {

// One 16-byte entry of an MBR or EBR partition table, as stored (LBA fields in
// sectors; in an EBR the start is relative as the format says).
struct TableEntry {
    uint8_t boot = 0;
    uint8_t type = 0;
    uint32_t start = 0; // relative-start field
    uint32_t size = 0;  // sector count
};

enum class FileSystem { None, Fat, Ntfs };

// A logical drive of the standard layout.
struct Logical {
    uint8_t type = 6;          // PARTITION_HUGE: a raw partition the scan accepts
    uint32_t sectors = 2048;   // size of the logical drive
    FileSystem fs = FileSystem::None;
    bool boot_signature = false; // first sector of the drive has 0x55 0xAA at 510
    std::optional<std::string> stamp{}; // link stamp name written into its EBR
};

// Where the standard layout put things, in sectors, so that a test can tamper.
struct Placed {
    uint64_t ebr;   // sector of the EBR (the stamp sector)
    uint64_t start; // first sector of the logical drive
    uint32_t sectors;
};

class Image {
public:
    // A zero-filled image of `sectors` sectors of `sector_size` bytes, in memory.
    Image(uint32_t sector_size, uint64_t sectors);
    // The image held in the file `path` (for instance one that sfdisk made), so
    // that a test can tamper with it; a missing file gives an empty image.
    static Image Load(const std::string &path, uint32_t sector_size = 512);

    uint32_t sector_size() const { return sector_size_; }
    uint64_t sectors() const { return bytes_.size() / sector_size_; }
    uint8_t *sector(uint64_t lba);
    std::vector<uint8_t> &bytes() { return bytes_; }

    // Writes entry `index` (0-3) of the table in sector `lba`; sets 0x55 0xAA at 510.
    void SetEntry(uint64_t lba, int index, const TableEntry &entry);
    TableEntry GetEntry(uint64_t lba, int index);
    void SetDiskSignature(uint32_t signature); // MBR bytes 440-443
    // 0x55 0xAA at bytes 510, 511, where every tool puts it whatever the sector
    // size (for 512-byte sectors the last two bytes).
    void SetBootSignature(uint64_t lba, bool present = true);
    // Link stamp: "TVXLINK", the name zero-padded over 128 bytes, a zero byte;
    // `magic` lets a test write the magic in another case or a wrong one.
    void SetStamp(uint64_t lba, const std::string &name, const std::string &magic = "TVXLINK");
    // Raw 128 bytes into the name field (for names without a terminator).
    void SetStampRaw(uint64_t lba, const uint8_t (&field)[128]);
    void WriteBootSector(uint64_t lba, FileSystem fs); // FAT "MSDOS5.0" / "NTFS    "

    // The standard layout: MBR entry 0 an extended partition (type 5) from
    // `first_sector` covering the logical drives, each behind its own EBR that
    // sits one track (`gap` sectors) in front of it; the EBRs are chained.
    std::vector<Placed> Standard(const std::vector<Logical> &drives,
                                 uint64_t first_sector = 2048, uint32_t gap = 2048,
                                 uint8_t extended_type = 5);

    // Writes the image to `path` (created or truncated); false when it can't.
    bool Save(const std::string &path) const;
    // Writes sector `lba` alone into the image file `path`, in place, as a disk
    // write would (the rest of the file is untouched); false when it can't.
    bool SaveSector(const std::string &path, uint64_t lba) const;

private:
    uint32_t sector_size_;
    std::vector<uint8_t> bytes_;
};

// A shared disk as the cluster wants it: the standard layout of `drives` in an
// image of `sector_size` bytes a sector, written to `path`. False with *why.
bool WriteDiskImage(const std::string &path, const std::vector<Logical> &drives,
                    uint32_t sector_size, std::string *why);

// Reads a file whole, and reads a sector of an image file.
std::vector<uint8_t> ReadFile(const std::string &path);
std::vector<uint8_t> ReadSector(const std::string &path, uint32_t sector_size, uint64_t lba);

// The name in the link stamp of a stamp sector (the bytes behind "TVXLINK" up
// to the first zero, 128 at most); nothing when the sector lacks the magic.
std::optional<std::string> StampName(const std::vector<uint8_t> &sector);

} // namespace diskimage
