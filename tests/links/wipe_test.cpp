// DeleteDiskData: a zero block of two cylinders over the start of the disk and
// over the stamp sector of every eligible partition, nothing else; a failed
// write closes the disk and stops the wipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/image.h"
#include "links_test_util.h"
#include "tobjplat/node/machine.h"

namespace linktest {
namespace {

namespace fault = tobjplat::fault;

using Bytes = std::vector<uint8_t>;

// Together these two numbers set the length of the zero block: twice the tracks of a cylinder
// times the bytes of a sector.
struct Geometry {
    uint32_t sector_size;
    uint32_t tracks_per_cylinder;
};

// A disk of three logical drives: slot 0 raw, slot 1 FAT (not eligible), slot
// 2 raw and stamped. Every sector but the tables and boot sectors holds a
// pattern without zeros, so that each zeroed byte shows.
class WipeTest : public LinksTest {
protected:
    // Builds the image, registers it as a disk of the given geometry and opens it scanned. The
    // image doesn't depend on the number of tracks, which is only told to the machine, so a test
    // can claim cylinders far larger than the disk.
    void Make(Geometry geometry = {512, 255}) {
        geometry_ = geometry;
        kit::Image image(geometry.sector_size, 0);
        placed_ = image.Standard({{}, {.fs = kit::FileSystem::Fat, .boot_signature = true}, {.stamp = "db-data"}});
        image.SetDiskSignature(0x0BADCAFEu);
        // Sector 0 and each drive's ebr and start sectors are left alone, because the scan needs
        // the tables and boot records in them.
        std::vector<uint64_t> keep = {0};
        for (const kit::Placed &p : placed_)
            keep.insert(keep.end(), {p.ebr, p.start});
        for (uint64_t lba = 0; lba < image.sectors(); ++lba) {
            if (std::find(keep.begin(), keep.end(), lba) != keep.end())
                continue;
            uint8_t *sector = image.sector(lba);
            // The remainder is at most 254, so the value lies between 1 and 255: sector 36 at
            // offset 3 gives 255 % 255 + 1 = 1. The factor 7 shifts the pattern from one sector to
            // the next.
            for (uint32_t i = 0; i < geometry.sector_size; ++i)
                sector[i] = static_cast<uint8_t>((lba * 7 + i) % 255 + 1);
        }
        // Kept as the state before the wipe. Every expected disk content is derived from this
        // copy.
        image_ = image.bytes();
        path_ = ImagePath("disk.img");
        image.Save(path_);
        tobjplat::DiskConfig config;
        config.path = path_;
        config.sector_size = geometry.sector_size;
        config.tracks_per_cylinder = geometry.tracks_per_cylinder;
        ASSERT_EQ(tobjplat::MachineAddDisk(&config), ERROR_SUCCESS);
        // The number is read back from the config after MachineAddDisk, since nothing here chooses
        // it.
        name_ = "PhysicalDrive" + std::to_string(config.number);
        Open(true);
    }

    // What the test logged after the last Open.
    Strings Logged() const { return LogTextsFrom(scan_lines_); }

    // A new record of the disk, scanned unless `scan` is false.
    void Open(bool scan) {
        disk_.reset(QueryOpenPhysicalDisk(name_.c_str()));
        ASSERT_NE(disk_, nullptr);
        if (scan) {
            ASSERT_NE(QueryDiskPartitions(disk_.get()), nullptr);
        }
        // Comes after the open and the scan, so that "call 1" of a fault set by a test is the
        // first such call of the wipe. The log position is taken here for the same reason.
        fault::Clear();
        scan_lines_ = LogTexts().size();
    }

    // The product is formed in 64 bits, since one test uses a geometry whose block has 2^33 bytes.
    uint64_t BlockLength() const {
        return uint64_t{2} * geometry_.tracks_per_cylinder * geometry_.sector_size;
    }
    uint64_t StampOffset(size_t drive) const { return placed_[drive].ebr * geometry_.sector_size; }

    // The image with `length` bytes zeroed at each of `offsets`.
    Bytes Zeroed(const std::vector<uint64_t> &offsets, uint64_t length) const {
        // Works on a copy of the image. A block that would run past the end is cut there, but each
        // offset must itself lie within the image, or the subtraction would wrap around.
        Bytes bytes = image_;
        for (const uint64_t at : offsets)
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        std::min<uint64_t>(length, bytes.size() - at), 0);
        return bytes;
    }
    Bytes OnDisk() const { return kit::ReadFile(path_); }

    Geometry geometry_{};
    std::vector<kit::Placed> placed_;
    Bytes image_;
    std::string path_;
    std::string name_;
    Inventory disk_;
    size_t scan_lines_ = 0;
};

class WipeGeometry : public WipeTest, public ::testing::WithParamInterface<Geometry> {};

TEST_P(WipeGeometry, ZeroesTwoCylindersAtTheStartAndAtEachEligibleStampSectorOnly) {
    Make(GetParam());
    EXPECT_EQ(DeleteDiskData(disk_.get()), 1);
    EXPECT_EQ(OnDisk(), Zeroed({0, StampOffset(0), StampOffset(2)}, BlockLength()))
        << "the FAT drive's boot record keeps its bytes";
    // One write for the start of the disk and one each for slots 0 and 2. The FAT slot gets none.
    EXPECT_EQ(fault::Calls(Fn::WriteFile), 3u);
    EXPECT_EQ(Logged(), Strings{}) << "a wipe that succeeds logs nothing";
    ASSERT_NE(disk_->hDisk, INVALID_HANDLE_VALUE) << "the disk stays open";
    // A handle value alone doesn't prove an open disk, so one sector is really read through it.
    EXPECT_EQ(SetFilePointer(disk_->hDisk, 0, nullptr, FILE_BEGIN), 0u);
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(disk_->hDisk, disk_->pSector, geometry_.sector_size, &read, nullptr));
}

// The blocks are 2 x 255 x 512 = 261120 bytes, 2 x 16 x 4096 = 131072 bytes and 2 x 1 x 512 = 1024
// bytes.
INSTANTIATE_TEST_SUITE_P(Geometries, WipeGeometry,
                         ::testing::Values(Geometry{512, 255}, Geometry{4096, 16}, Geometry{512, 1}),
                         [](const auto &info) {
                             return std::to_string(info.param.sector_size) + "x" +
                                    std::to_string(info.param.tracks_per_cylinder);
                         });

// Checks the length as a plain number, so that it doesn't lean on BlockLength(). Offset 261119 is
// the last zeroed byte of the block, and the byte after it still has its pattern, which is never
// zero.
TEST_F(WipeTest, BlockOf255TracksAnd512ByteSectorsIs261120Bytes) {
    Make({512, 255});
    EXPECT_EQ(DeleteDiskData(disk_.get()), 1);
    const Bytes disk = OnDisk();
    const auto zero = [&](uint64_t at) { return disk[at] == 0; };
    EXPECT_TRUE(zero(StampOffset(0) + 261119));
    EXPECT_FALSE(zero(StampOffset(0) + 261120));
}

TEST_F(WipeTest, FirstWriteFailureClosesTheDiskAndWritesNothingElse) {
    Make();
    fault::FailCall(Fn::WriteFile, 1, ERROR_WRITE_FAULT);
    EXPECT_EQ(DeleteDiskData(disk_.get()), 0);
    // 29 is ERROR_WRITE_FAULT, the error set above.
    EXPECT_EQ(Logged(), Strings{"Error in Write of first sector error (29)\n"});
    EXPECT_EQ(disk_->hDisk, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fault::Calls(Fn::CloseHandle), 1u);
    EXPECT_EQ(fault::Calls(Fn::WriteFile), 1u);
    EXPECT_EQ(OnDisk(), image_);
}

TEST_F(WipeTest, ShortWriteOfAStampBlockStopsTheWipe) {
    Make();
    // The second write is the one at slot 0's stamp sector, and only 4096 of its 261120 bytes get
    // through. The call itself doesn't fail, so the wipe has to compare the count written with the
    // length asked for.
    fault::ShortTransfer(Fn::WriteFile, 2, 4096);
    EXPECT_EQ(DeleteDiskData(disk_.get()), 0);
    EXPECT_EQ(Logged(), Strings{"Error in write of first sector size(261120), write(4096)\n"});
    EXPECT_EQ(disk_->hDisk, INVALID_HANDLE_VALUE);
    Bytes expected = Zeroed({0}, BlockLength());
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(StampOffset(0)), 4096, 0);
    EXPECT_EQ(OnDisk(), expected) << "the third block is not written";
}

TEST_F(WipeTest, FailedMoveWritesNothingAtTheOldPosition) {
    Make();
    // Move 1 goes to the start of the disk and move 2 to the first stamp sector. Were its failure
    // ignored, the next block would land right behind the first one, at byte 261120, and the
    // comparison of the whole disk would show it. 25 is ERROR_SEEK.
    fault::FailCall(Fn::SetFilePointer, 2, ERROR_SEEK);
    EXPECT_EQ(DeleteDiskData(disk_.get()), 0);
    EXPECT_EQ(Logged(), Strings{"Error in Write of first sector error (25)\n"});
    EXPECT_EQ(disk_->hDisk, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OnDisk(), Zeroed({0}, BlockLength()));
}

TEST_F(WipeTest, WithoutSlotsZeroesTheStartAndGivesZeroWithTheDiskOpen) {
    Make();
    Open(false);
    // Zero doesn't mean that nothing was written: the start of the disk is already wiped when the
    // missing slots are noticed. Nor does it mean that the disk was closed, as that happens only
    // after a failed move or write.
    EXPECT_EQ(DeleteDiskData(disk_.get()), 0);
    EXPECT_EQ(OnDisk(), Zeroed({0}, BlockLength()));
    EXPECT_NE(disk_->hDisk, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Logged(), Strings{});
}

TEST_F(WipeTest, ClosedDiskGivesZeroAndWritesNothing) {
    Make();
    CloseHandle(disk_->hDisk);
    // Marks the handle as closed, so that neither the wipe nor the release of the record closes it
    // a second time. The counters are cleared afterwards because the close above is the test's
    // own. The 6 in the log is ERROR_INVALID_HANDLE.
    disk_->hDisk = INVALID_HANDLE_VALUE;
    fault::Clear();
    EXPECT_EQ(DeleteDiskData(disk_.get()), 0);
    EXPECT_EQ(Logged(), Strings{"Error in Write of first sector error (6)\n"});
    EXPECT_EQ(fault::Calls(Fn::CloseHandle), 0u);
    EXPECT_EQ(fault::Calls(Fn::WriteFile), 0u);
    EXPECT_EQ(OnDisk(), image_);
}

TEST_F(WipeTest, NoMemoryForTheBlockDoesNothing) {
    Make();
    // The block is allocated before the disk is touched, so this failure leaves the disk open and
    // its content as it was, and is not logged.
    fault::FailCall(Fn::HeapAlloc, 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(DeleteDiskData(disk_.get()), 0);
    EXPECT_EQ(fault::Calls(Fn::WriteFile), 0u);
    EXPECT_NE(disk_->hDisk, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Logged(), Strings{});
    EXPECT_EQ(OnDisk(), image_);
}

TEST_F(WipeTest, BlockBeyondOneWriteIsRefusedRatherThanCut) {
    // 2 x 2^22 tracks x 1024 bytes is 2^33 bytes: no 32-bit length holds it.
    Make({1024, 1u << 22});
    // Cut to 32 bits the length would be 0. It is checked before the allocation, hence no
    // HeapAlloc call either.
    EXPECT_EQ(DeleteDiskData(disk_.get()), 0);
    EXPECT_EQ(fault::Calls(Fn::HeapAlloc), 0u);
    EXPECT_EQ(fault::Calls(Fn::WriteFile), 0u);
    EXPECT_EQ(OnDisk(), image_);
}

// Each fault of the wipe's calls, at call 1, 2, 3 ...: a run succeeds only
// without a fault, a failed write leaves the disk closed, and every byte on
// disk is either as it was or zero within a block.
TEST_F(WipeTest, FaultSweepLeavesOldOrZeroBytesAndClosesOnFailure) {
    Make();
    const Bytes wiped = Zeroed({0, StampOffset(0), StampOffset(2)}, BlockLength());
    struct Case {
        Fn fn;
        bool short_write;
        // An error code for a failed call, or the number of bytes that get through for a short
        // write.
        DWORD value;
    };
    for (const Case c : {Case{Fn::WriteFile, false, ERROR_CRC}, Case{Fn::WriteFile, true, 512},
                         Case{Fn::SetFilePointer, false, ERROR_SEEK},
                         Case{Fn::HeapAlloc, false, ERROR_NOT_ENOUGH_MEMORY}}) {
        unsigned n = 1;
        for (; n < 100; ++n) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.fn)) + (c.short_write ? " short" : "") +
                         " at call " + std::to_string(n));
            // The run before has zeroed parts of the file and may have closed the disk, so each
            // run restores the file and opens a new record.
            kit::Image original(geometry_.sector_size, 0);
            original.bytes() = image_;
            original.Save(path_);
            Open(true);
            if (c.short_write)
                fault::ShortTransfer(c.fn, n, c.value);
            else
                fault::FailCall(c.fn, n, c.value);
            const int result = DeleteDiskData(disk_.get());
            const bool fired = fault::Fired(c.fn) != 0;
            fault::Clear();
            EXPECT_EQ(result, fired ? 0 : 1);
            // A failed allocation is the exception, because it comes before any write and leaves
            // the disk open.
            if (fired && c.fn != Fn::HeapAlloc) {
                EXPECT_EQ(disk_->hDisk, INVALID_HANDLE_VALUE);
            }
            const Bytes now = OnDisk();
            ASSERT_EQ(now.size(), image_.size());
            // This holds wherever the fault struck, so it allows any mix of finished, partial and
            // untouched blocks but no stray write. Only a run without a fault has to match the
            // wiped image in full.
            for (size_t i = 0; i < now.size(); ++i)
                if (now[i] != image_[i] && now[i] != wiped[i])
                    FAIL() << "byte " << i << " is neither old nor wiped";
            if (!fired) {
                EXPECT_EQ(now, wiped);
                break;
            }
        }
        EXPECT_GT(n, 1u);
        EXPECT_LT(n, 100u);
    }
}

} // namespace
} // namespace linktest
