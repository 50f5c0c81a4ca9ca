// Disk image builder: every on-disk field is written through the little-endian
// helpers of diskimage/bytes.h at its byte offset, never through a struct cast.
#include "diskimage/image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "diskimage/bytes.h"

namespace diskimage {
namespace {

// Partition table of an MBR or EBR sector.
constexpr size_t kTableOffset = 446;
constexpr size_t kEntrySize = 16;
constexpr size_t kEntryBoot = 0;
constexpr size_t kEntryChsFirst = 1;
constexpr size_t kEntryType = 4;
constexpr size_t kEntryChsLast = 5;
constexpr size_t kEntryStart = 8;
constexpr size_t kEntrySize32 = 12;
constexpr size_t kTableMark = 510;
// Its four bytes end at 443, so writing the signature leaves the table at 446 alone.
constexpr size_t kDiskSignature = 440;

// Link stamp in the first bytes of an EBR.
constexpr size_t kStampMagicSize = 7;
constexpr size_t kStampName = 7;
constexpr size_t kStampNameSize = 128;
// 7 bytes of magic and 128 of name put the closing zero at 135.
constexpr size_t kStampEnd = 135;

// File-system name of a boot sector.
constexpr size_t kOemName = 3;

// Absent means both bytes are set to zero, so a mark written earlier is taken away again.
void PutMark(uint8_t *p, bool present) {
    p[0] = present ? 0x55 : 0;
    p[1] = present ? 0xAA : 0;
}

// A caller that asks for a sector outside its image has a bug of its own; stop
// it loudly rather than write out of bounds.
[[noreturn]] void Die(const char *what, uint64_t value) {
    std::fprintf(stderr, "diskimage::Image: %s (%llu)\n", what, static_cast<unsigned long long>(value));
    std::abort();
}

// Stamp writer shared by SetStamp and SetStampRaw: magic, name field, zero.
void WriteStamp(uint8_t *sector, const std::string &magic, const uint8_t *field) {
    // Cleared first, so that a magic shorter than 7 bytes ends in zeros instead of the tail of an
    // older stamp; a longer one is cut to 7.
    std::memset(sector, 0, kStampMagicSize);
    std::memcpy(sector, magic.data(), std::min(magic.size(), kStampMagicSize));
    std::memcpy(sector + kStampName, field, kStampNameSize);
    // Ends a name that fills all 128 bytes of its field.
    sector[kStampEnd] = 0;
}

} // namespace

Image::Image(uint32_t sector_size, uint64_t sectors)
    : sector_size_(sector_size), bytes_(sector_size * sectors, 0) {
    // The mark at bytes 510 and 511 must fit in a sector, hence the lower bound of 512.
    if (sector_size < 512)
        Die("sector size below 512", sector_size);
}

Image Image::Load(const std::string &path, uint32_t sector_size) {
    // The constructor runs first, so a sector size of 0 stops the program there and not at the
    // division below.
    Image image(sector_size, 0);
    image.bytes_ = ReadFile(path);
    // Drops an incomplete last sector: 1300 bytes at 512 a sector become 1024, and sectors() gives
    // 2.
    image.bytes_.resize(image.bytes_.size() / sector_size * sector_size);
    return image;
}

// The pointer goes into bytes_ and is good only until the image is resized, as Standard() may do.
uint8_t *Image::sector(uint64_t lba) {
    if (lba >= sectors())
        Die("sector outside the image", lba);
    return bytes_.data() + lba * sector_size_;
}

void Image::SetEntry(uint64_t lba, int index, const TableEntry &entry) {
    if (index < 0 || index > 3)
        Die("table entry index", static_cast<uint64_t>(index));
    uint8_t *s = sector(lba);
    // Entry 3 starts at 446 + 3 * 16 = 494 and ends right before the mark at 510.
    uint8_t *e = s + kTableOffset + kEntrySize * static_cast<size_t>(index);
    // An entry of type 0 keeps its CHS bytes at zero, since the block below is skipped for it.
    std::memset(e, 0, kEntrySize);
    e[kEntryBoot] = entry.boot;
    e[kEntryType] = entry.type;
    if (entry.type != 0) {
        // CHS fields at their "address by LBA" maximum, as tools write them
        // for partitions beyond the CHS range; nothing here reads them.
        const uint8_t chs[3] = {0xFE, 0xFF, 0xFF};
        std::memcpy(e + kEntryChsFirst, chs, 3);
        std::memcpy(e + kEntryChsLast, chs, 3);
    }
    Put32(e + kEntryStart, entry.start);
    Put32(e + kEntrySize32, entry.size);
    // Set for an empty entry too: a table without partitions still carries the mark.
    PutMark(s + kTableMark, true);
}

TableEntry Image::GetEntry(uint64_t lba, int index) {
    if (index < 0 || index > 3)
        Die("table entry index", static_cast<uint64_t>(index));
    const uint8_t *e = sector(lba) + kTableOffset + kEntrySize * static_cast<size_t>(index);
    return TableEntry{e[kEntryBoot], e[kEntryType], Get32(e + kEntryStart), Get32(e + kEntrySize32)};
}

void Image::SetDiskSignature(uint32_t signature) { Put32(sector(0) + kDiskSignature, signature); }

void Image::SetBootSignature(uint64_t lba, bool present) { PutMark(sector(lba) + kTableMark, present); }

void Image::SetStamp(uint64_t lba, const std::string &name, const std::string &magic) {
    uint8_t field[kStampNameSize] = {};
    // A name longer than the field is cut to 128 bytes; a shorter one keeps the zeros behind it.
    std::memcpy(field, name.data(), std::min(name.size(), kStampNameSize));
    WriteStamp(sector(lba), magic, field);
}

void Image::SetStampRaw(uint64_t lba, const uint8_t (&field)[128]) {
    WriteStamp(sector(lba), "TVXLINK", field);
}

// Writes the jump and the name alone, 11 bytes in all. The mark at 510 is left to
// SetBootSignature(), and None leaves the sector as it is.
void Image::WriteBootSector(uint64_t lba, FileSystem fs) {
    uint8_t *s = sector(lba);
    if (fs == FileSystem::Fat) {
        const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
        std::memcpy(s, jump, 3);
        std::memcpy(s + kOemName, "MSDOS5.0", 8);
    } else if (fs == FileSystem::Ntfs) {
        const uint8_t jump[3] = {0xEB, 0x52, 0x90};
        std::memcpy(s, jump, 3);
        std::memcpy(s + kOemName, "NTFS    ", 8);
    }
}

// With the default places and two drives of 2048 sectors, the extended partition takes 2 * (2048 +
// 2048) = 8192 sectors from 2048 on, and the image grows to 10240. The first EBR is at 2048 with
// its drive at 4096, the second at 6144 with its drive at 8192. Without drives no EBR is written.
std::vector<Placed> Image::Standard(const std::vector<Logical> &drives, uint64_t first_sector,
                                    uint32_t gap, uint8_t extended_type) {
    uint64_t extended_size = 0;
    for (const Logical &d : drives)
        extended_size += uint64_t{gap} + d.sectors;
    // Grow the image when the layout needs more room than it was made with.
    if (first_sector + extended_size > sectors())
        bytes_.resize((first_sector + extended_size) * sector_size_, 0);

    SetEntry(0, 0, TableEntry{0, extended_type, static_cast<uint32_t>(first_sector),
                              static_cast<uint32_t>(extended_size)});

    std::vector<Placed> placed;
    uint64_t ebr = first_sector;
    for (size_t k = 0; k < drives.size(); ++k) {
        const Logical &d = drives[k];
        const uint64_t start = ebr + gap;
        // The start of a drive counts from its own EBR, so it is the gap for each drive.
        SetEntry(ebr, 0, TableEntry{0, d.type, gap, d.sectors});
        const uint64_t next = start + d.sectors;
        // The link to the next EBR counts from the start of the extended partition, not from this
        // EBR: in the example above 6144 - 2048 = 4096. Its size covers the next gap and drive
        // together. The last EBR gets an empty second entry, which ends the chain.
        if (k + 1 < drives.size())
            SetEntry(ebr, 1, TableEntry{0, 5, static_cast<uint32_t>(next - first_sector),
                                        gap + drives[k + 1].sectors});
        else
            SetEntry(ebr, 1, TableEntry{});
        if (d.stamp)
            SetStamp(ebr, *d.stamp);
        WriteBootSector(start, d.fs);
        if (d.boot_signature)
            SetBootSignature(start);
        placed.push_back(Placed{ebr, start, d.sectors});
        // The next EBR sits directly behind the last sector of this drive.
        ebr = next;
    }
    return placed;
}

// Written sparse: an image is mostly zeros, and a file's hole reads as zeros,
// so only the blocks that hold something are written.
bool Image::Save(const std::string &path) const {
    constexpr size_t kBlock = 4096;
    // Truncating matters for the sparse write: old contents would otherwise show through in the
    // blocks that are skipped.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Sets the full length up front, so that zero blocks at the end count towards the file's size
    // though they are never written.
    bool ok = ftruncate(fd, static_cast<off_t>(bytes_.size())) == 0;
    for (size_t at = 0; ok && at < bytes_.size(); at += kBlock) {
        const size_t length = std::min(kBlock, bytes_.size() - at);
        const uint8_t *block = bytes_.data() + at;
        if (std::all_of(block, block + length, [](uint8_t b) { return b == 0; }))
            continue;
        // A short write counts as a failure and ends the loop.
        ok = pwrite(fd, block, length, static_cast<off_t>(at)) == static_cast<ssize_t>(length);
    }
    // The errno of a failed write stays for the caller's message.
    const int error = errno;
    // A failing close makes the save fail even when the writes went well, and errno is then the
    // one close set.
    if (close(fd) != 0)
        return false;
    errno = error;
    return ok;
}

bool Image::SaveSector(const std::string &path, uint64_t lba) const {
    // Opening for both in and out keeps the file's contents and does not create a missing file;
    // the failed open carries through to the result.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(lba * sector_size_));
    out.write(reinterpret_cast<const char *>(bytes_.data() + lba * sector_size_), sector_size_);
    // Closed before the state is tested, so that an error in flushing the buffer is seen.
    out.close();
    return static_cast<bool>(out);
}

bool WriteDiskImage(const std::string &path, const std::vector<Logical> &drives,
                    uint32_t sector_size, std::string *why) {
    // One sector is enough to start with, since Standard() grows the image to its layout.
    Image image(sector_size, 1);
    image.Standard(drives);
    if (image.Save(path))
        return true;
    *why = "cannot write the disk image " + path + ": " + std::strerror(errno);
    return false;
}

// A file that can't be opened gives the same empty result as an empty one.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> StampName(const std::vector<uint8_t> &sector) {
    constexpr size_t kMagic = 7;
    constexpr size_t kField = 128;
    // The magic is compared with case, and a sector cut short of the whole name field counts as
    // having no stamp.
    if (sector.size() < kMagic + kField || std::memcmp(sector.data(), "TVXLINK", kMagic) != 0)
        return std::nullopt;
    const char *field = reinterpret_cast<const char *>(sector.data()) + kMagic;
    // Bounded, since a name of 128 bytes has no zero inside its field. A field that starts with
    // zero gives an empty name, not nothing.
    return std::string(field, strnlen(field, kField));
}

std::vector<uint8_t> ReadSector(const std::string &path, uint32_t sector_size, uint64_t lba) {
    std::vector<uint8_t> data(sector_size, 0);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(lba * sector_size));
    in.read(reinterpret_cast<char *>(data.data()), sector_size);
    // Cut to what was read: a sector past the end or a missing file gives an empty vector, which
    // StampName() takes as no stamp.
    data.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return data;
}

} // namespace diskimage
