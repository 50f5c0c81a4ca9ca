// Handles on one partition, opened through a DOS device name whose target is
// \Device\Harddisk<n>\Partition<m>: they reach exactly that partition's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk_access.h"
#include "kit/machine_test.h"
#include "tobjplat/win32/dosdev.h"
#include "tobjplat/win32/files.h"
#include "tobjplat/node/machine.h"
#include "winioctl.h"

namespace {

using plat_test::OpenDevice;

// Sector counts are turned into byte offsets with this everywhere, and it is also the smallest
// unit the raw handles read or write in these tests.
constexpr uint32_t kSector = 512;

// A half-open run of sectors from the start of the disk. {512, 128} covers bytes 262144 up to, but
// not including, 327680.
struct Extent {
    uint64_t start; // sector
    uint64_t sectors;
};

// SetUp runs anew for each test, so a test may write into partitions, renumber them or break a
// table; each one starts from the same four partitions.
class PartitionHandles : public kit::MachineTest {
protected:
    // MBR: an extended partition with three logical drives (types 6, 6, 0x83),
    // then a primary partition of type 6 behind it. Partition numbers: the
    // primary 1, the logical drives 2, 3, 4. Each partition's bytes are a
    // pattern of their disk offset, so a window in the wrong place shows.
    void SetUp() override {
        kit::MachineTest::SetUp();
        kit::Image image(kSector, 768);
        const std::vector<kit::Placed> placed =
            image.Standard({{6, 64}, {6, 96}, {0x83, 32}}, 64, 64);
        image.SetEntry(0, 1, kit::TableEntry{0, 6, 512, 128});
        // The primary goes in first although it lies last on the disk, because the index must be
        // the partition number less one.
        parts_ = {{512, 128}};
        for (const kit::Placed &p : placed)
            parts_.push_back({p.start, p.sectors});
        // Only partition data is filled, which leaves the tables intact. Byte i of sector s
        // becomes (13 * i + s) mod 256, so a window one sector off differs in every byte; sectors
        // exactly 256 apart look alike.
        for (const Extent &e : parts_)
            for (uint64_t b = e.start * kSector; b < (e.start + e.sectors) * kSector; ++b)
                image.bytes()[b] = static_cast<uint8_t>(b * 13 + b / kSector);
        disk_ = AddDisk(image, "shared.img");
    }

    // Reads the image file again on each call, past the device handles, so a comparison is against
    // what is stored now. The extent must lie within the image.
    std::vector<uint8_t> ImageBytes(const Extent &e) const {
        const std::vector<uint8_t> all = kit::ReadFile(ImagePath("shared.img"));
        return std::vector<uint8_t>(all.begin() + e.start * kSector,
                                    all.begin() + (e.start + e.sectors) * kSector);
    }

    // A raw definition stacks on an earlier one of the same name, and the newest is the one in
    // effect. A failed assertion here ends only this helper, not the calling test.
    static void Define(const char *name, const std::string &target) {
        ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, name, target.c_str())) << name;
    }

    // Builds the name without checking that the partition exists, so tests can also ask for
    // missing ones.
    std::string Target(uint32_t partition) const {
        return "\\Device\\Harddisk" + std::to_string(disk_) + "\\Partition" +
               std::to_string(partition);
    }

    static void Seek(HANDLE h, uint64_t offset) {
        // The offset travels as two 32-bit halves; with the high half passed, the low one counts
        // as unsigned. The result is judged by the last error, since a low half of 0xFFFFFFFF is
        // also the failure value.
        LONG high = static_cast<LONG>(offset >> 32);
        SetFilePointer(h, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
        ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    }

    std::vector<Extent> parts_; // by partition number - 1
    int disk_ = -1;
};

TEST_F(PartitionHandles, EachPartitionNumberReadsItsOwnBytes) {
    for (uint32_t m = 1; m <= parts_.size(); ++m) {
        SCOPED_TRACE("Partition" + std::to_string(m));
        Define("Link", Target(m));
        const HANDLE h = OpenDevice("Link", GENERIC_READ);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        const Extent &e = parts_[m - 1];
        // Four sectors more than the partition holds: for number 1 the read asks for 67584 bytes
        // and must get 65536.
        std::vector<uint8_t> data(e.sectors * kSector + 4 * kSector, 0);
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &read, nullptr));
        EXPECT_EQ(read, e.sectors * kSector) << "a read is cut at the partition's end";
        data.resize(read);
        EXPECT_EQ(data, ImageBytes(e));
        // The pointer now stands at the end, where a read succeeds with a count of zero instead of
        // failing.
        EXPECT_TRUE(ReadFile(h, data.data(), kSector, &read, nullptr));
        EXPECT_EQ(read, 0u) << "nothing is read at the end";
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(PartitionHandles, WritesReachThePartitionOnlyAndStopAtItsEnd) {
    Define("Raw", Target(3));
    const HANDLE h = OpenDevice("Raw");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    // Taken before the first write, as the baseline for the whole image.
    const std::vector<uint8_t> before = kit::ReadFile(ImagePath("shared.img"));
    const Extent &e = parts_[2];
    const uint64_t length = e.sectors * kSector;

    const std::vector<uint8_t> head(kSector, 0xA1);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, head.data(), kSector, &written, nullptr));
    EXPECT_EQ(written, kSector);
    // The partition has 96 sectors, so this seeks to byte 48640. Of the 1536 bytes written next,
    // only 512 fit.
    Seek(h, length - kSector);
    const std::vector<uint8_t> tail(3 * kSector, 0xB2);
    ASSERT_TRUE(WriteFile(h, tail.data(), 3 * kSector, &written, nullptr));
    EXPECT_EQ(written, kSector) << "a write is cut at the partition's end";
    ASSERT_TRUE(WriteFile(h, tail.data(), kSector, &written, nullptr));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(CloseHandle(h));

    // The expected image is the baseline with two sectors patched; comparing all of it also covers
    // the tables and the neighbouring partitions.
    std::vector<uint8_t> expected = before;
    std::memset(expected.data() + e.start * kSector, 0xA1, kSector);
    std::memset(expected.data() + e.start * kSector + length - kSector, 0xB2, kSector);
    EXPECT_TRUE(kit::ReadFile(ImagePath("shared.img")) == expected)
        << "only the first and last sector of the partition changed";
}

TEST_F(PartitionHandles, FilePointerCountsFromThePartitionStart) {
    Define("Raw", Target(2));
    const HANDLE h = OpenDevice("Raw", GENERIC_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const Extent &e = parts_[1];
    LONG high = 0;
    // Moving by zero from the end returns the partition's length, here 64 * 512 = 32768, not the
    // disk's.
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_END), e.sectors * kSector);
    EXPECT_EQ(SetFilePointer(h, -static_cast<LONG>(kSector), nullptr, FILE_END),
              (e.sectors - 1) * kSector);
    std::vector<uint8_t> sector(kSector);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, sector.data(), kSector, &read, nullptr));
    const std::vector<uint8_t> all = ImageBytes(e);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), all.end() - kSector));
    // The unaligned position itself is accepted; it is the read from there that fails.
    EXPECT_EQ(SetFilePointer(h, 100, nullptr, FILE_BEGIN), 100u);
    EXPECT_FALSE(ReadFile(h, sector.data(), kSector, &read, nullptr))
        << "the raw-disk rule of whole sectors holds on a partition too";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(PartitionHandles, NumbersFollowTheNodesOverrides) {
    // Layout entry 12 is the third logical drive (four entries per table, the MBR first).
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(disk_, 12, 7), ERROR_SUCCESS);
    // Entry 0 is the MBR's extended entry. Setting a number on it succeeds, though no device comes
    // of it.
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(disk_, 0, 9), ERROR_SUCCESS);
    Define("Seventh", Target(7));
    Define("Ninth", Target(9));
    const HANDLE h = OpenDevice("Seventh", GENERIC_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<uint8_t> data(parts_[3].sectors * kSector);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &read, nullptr));
    // parts_ still goes by the original numbers: the drive now numbered 7 was number 4, hence
    // index 3.
    EXPECT_EQ(data, ImageBytes(parts_[3]));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(OpenDevice("Ninth", GENERIC_READ), INVALID_HANDLE_VALUE)
        << "an extended entry has no device, whatever its number";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PartitionHandles, MissingPartitionsAndBrokenLayoutsAreRefused) {
    // Defining a name does not check its target, so a missing partition shows only when the name
    // is opened.
    Define("Fifth", Target(5));
    Define("Fourth", Target(4));
    // Partition 2 exists, but a number with a leading zero does not name it.
    Define("Padded", "\\Device\\Harddisk0\\Partition02");
    for (const char *name : {"Fifth", "Padded"}) {
        EXPECT_EQ(OpenDevice(name, GENERIC_READ), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    }
    // An EBR whose link points back at itself: the layout has no partitions.
    kit::Image image = kit::Image::Load(ImagePath("shared.img"));
    // Sector 64 holds the first EBR, and links count from the start of the extended partition, so
    // a start of 0 leads back to sector 64.
    image.SetEntry(64, 1, kit::TableEntry{0, 5, 0, 128});
    image.Save(ImagePath("shared.img"));
    // Number 4 was valid until the image was rewritten, so the open must go by the tables as they
    // are now, and the error differs from that of a missing partition.
    EXPECT_EQ(OpenDevice("Fourth", GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_DISK_CORRUPT);
}

TEST_F(PartitionHandles, DeviceRequestsConcernTheWholeDisk) {
    Define("Raw", Target(2));
    const HANDLE part = OpenDevice("Raw", GENERIC_READ);
    const HANDLE disk = plat_test::OpenDisk(disk_, GENERIC_READ);
    ASSERT_NE(part, INVALID_HANDLE_VALUE);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    // Both start zeroed, so the byte comparison below does not depend on leftover stack contents.
    DISK_GEOMETRY from_part{}, from_disk{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(part, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &from_part,
                                sizeof from_part, &returned, nullptr));
    ASSERT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &from_disk,
                                sizeof from_disk, &returned, nullptr));
    EXPECT_EQ(std::memcmp(&from_part, &from_disk, sizeof from_disk), 0);
    plat_test::DriveLayout a, b;
    DWORD error = 0;
    ASSERT_TRUE(plat_test::GetLayout(part, &a, &error)) << error;
    ASSERT_TRUE(plat_test::GetLayout(disk, &b, &error)) << error;
    // A handle on partition 2 reports as many layout entries as the disk's own handle, not just
    // its own.
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.bytes_returned, b.bytes_returned);
    EXPECT_TRUE(CloseHandle(part));
    EXPECT_TRUE(CloseHandle(disk));
}

} // namespace
