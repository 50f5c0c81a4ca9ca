// A disk is the disk: every write is flushed before its call returns, block
// devices are read and written past this host's cache through the layer's own
// aligned buffer, and a device that does not fit its disk table is refused at
// the open with the reason.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disk_access.h"
#include "kit/loop_device.h"
#include "kit/machine_test.h"
#include "testing/fault.h"
#include "tobjplat/win32/files.h"
#include "tobjplat/node/machine.h"
#include "winioctl.h"

namespace {

namespace fault = tobjplat::fault;
using plat_test::OpenDisk;

// Byte i of a pattern disk.
uint8_t PatternByte(size_t i) { return static_cast<uint8_t>(i * 7 + i / 512); }

// Byte i is the low 8 bits of i * 7 + i / 512. The product alone repeats after 256 bytes and would
// make all sectors alike; the second term shifts neighbouring sectors by one, so byte 0 is 0x00
// and byte 512 is 0x01 (3585).
kit::Image PatternImage(uint32_t sector_size, uint64_t sectors) {
    kit::Image image(sector_size, sectors);
    for (size_t i = 0; i < image.bytes().size(); ++i)
        image.bytes()[i] = PatternByte(i);
    return image;
}

// The offset goes in as two 32-bit halves. A low half of 0xFFFFFFFF is a legal position and also
// the value of INVALID_SET_FILE_POINTER, so the last error decides between them. It is cleared
// first, or an error left by an earlier call would read as a failed move.
bool MoveTo(HANDLE h, uint64_t offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(ERROR_SUCCESS);
    return SetFilePointer(h, static_cast<LONG>(offset), &high, FILE_BEGIN) !=
               INVALID_SET_FILE_POINTER ||
           GetLastError() == ERROR_SUCCESS;
}

// The bytes at `offset` of a file, read through a descriptor of its own.
std::vector<uint8_t> FileBytes(const std::string &path, uint64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : pread(fd, bytes.data(), length, static_cast<off_t>(offset));
    if (fd >= 0)
        close(fd);
    // A short read shrinks the result to the bytes that came, and a failed open or read leaves it
    // empty, so a caller's comparison fails on the length instead of on stale zeros.
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
}

// Every entry of `layout` marked for rewriting.
std::vector<PARTITION_INFORMATION> Rewritten(std::vector<PARTITION_INFORMATION> entries) {
    // The entries come in by value, so the caller's layout keeps its own flags and can still be
    // sent unmarked.
    for (PARTITION_INFORMATION &e : entries)
        e.RewritePartition = TRUE;
    return entries;
}

class DiskDurability : public kit::MachineTest {
protected:
    // Returns the disk number that OpenDisk takes. The tests write at sector 100, so the laid-out
    // disk must stay larger than that.
    int AddLaidOutDisk() {
        kit::Image image(512, 0);
        image.Standard({{}, {}});
        return AddDisk(image, "laid-out.img");
    }
};

// The sync counter runs on through the whole test: 0 after the reads, 1 after the write, still 1
// after the unmarked layout, 2 after the marked one and 3 after the explicit flush. A step added
// in between shifts all later numbers.
TEST_F(DiskDurability, EveryWriteAndLayoutRewriteIsFlushedBeforeItReturns) {
    const HANDLE h = OpenDisk(AddLaidOutDisk());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> sector(512, 0x5A);
    DWORD moved = 0;
    plat_test::DriveLayout layout;
    DWORD error = 0;

    // This read replaces the 0x5A fill with the bytes of sector 0, and those are what the write
    // below puts at sector 100.
    ASSERT_TRUE(ReadFile(h, sector.data(), 512, &moved, nullptr));
    ASSERT_TRUE(plat_test::GetLayout(h, &layout, &error));
    EXPECT_EQ(fault::Calls(fault::Fn::DiskSync), 0u) << "reads flush nothing";

    ASSERT_TRUE(MoveTo(h, 512 * 100));
    ASSERT_TRUE(WriteFile(h, sector.data(), 512, &moved, nullptr));
    EXPECT_EQ(fault::Calls(fault::Fn::DiskSync), 1u) << "a write is flushed";

    // The entries go back just as GetLayout gave them. Without RewritePartition set there is
    // nothing to write, hence no flush.
    ASSERT_TRUE(plat_test::SetLayout(h, layout.signature, layout.entries, &error));
    EXPECT_EQ(fault::Calls(fault::Fn::DiskSync), 1u) << "a rewrite that writes nothing flushes nothing";
    ASSERT_TRUE(plat_test::SetLayout(h, layout.signature, Rewritten(layout.entries), &error)) << error;
    EXPECT_EQ(fault::Calls(fault::Fn::DiskSync), 2u) << "a rewrite is flushed";

    // Nothing was written since the last flush, yet the explicit call still reaches the device and
    // counts.
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_EQ(fault::Calls(fault::Fn::DiskSync), 3u);
    CloseHandle(h);
}

TEST_F(DiskDurability, ACallWhoseFlushFailsFailsWithTheFlushsError) {
    const HANDLE h = OpenDisk(AddLaidOutDisk());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    plat_test::DriveLayout layout;
    DWORD error = 0;
    // The layout is fetched before the fault is armed, because SetLayout below needs a valid
    // signature and entries to get as far as its flush.
    ASSERT_TRUE(plat_test::GetLayout(h, &layout, &error));
    fault::FailCall(fault::Fn::DiskSync, 1, ERROR_IO_DEVICE, fault::Mode::FromThenOn);

    std::vector<uint8_t> sector(512, 0x5A);
    // Starts at a value other than zero, so that the check below proves the failed write stored
    // the 0 itself.
    DWORD moved = 7;
    ASSERT_TRUE(MoveTo(h, 512 * 100));
    EXPECT_FALSE(WriteFile(h, sector.data(), 512, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 512u * 100) << "the position stays";

    EXPECT_FALSE(plat_test::SetLayout(h, layout.signature, Rewritten(layout.entries), &error));
    EXPECT_EQ(error, ERROR_IO_DEVICE);
    EXPECT_FALSE(FlushFileBuffers(h));
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    // One firing for WriteFile, one for SetLayout and one for FlushFileBuffers: a failed flush is
    // not tried again within the call.
    EXPECT_EQ(fault::Fired(fault::Fn::DiskSync), 3u);
    CloseHandle(h);
}

// The same handle value gives two different errors: while open for reading it lacks the access,
// and once closed it is no handle at all. The sync count of 0 shows that both refusals come before
// the device is touched.
TEST_F(DiskDurability, FlushFileBuffersNeedsAnOpenDiskHandleForWriting) {
    const int disk = AddLaidOutDisk();
    const HANDLE reader = OpenDisk(disk, GENERIC_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FlushFileBuffers(reader));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(reader);
    EXPECT_FALSE(FlushFileBuffers(reader));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(fault::Calls(fault::Fn::DiskSync), 0u);
}

// The disks below are loop devices reached through links in the node's root,
// so that a test can put another device behind the same disk path.
class BlockDisk : public DiskDurability {
protected:
    // GTEST_SKIP returns from here, so the base set-up does not run on a host that cannot attach
    // devices, and gtest then leaves out the test body.
    void SetUp() override {
        if (!kit::CanAttachLoopDevices())
            GTEST_SKIP() << "attaching loop devices needs root and /dev/loop-control";
        DiskDurability::SetUp();
    }

    // A new set for each test, as gtest builds a fresh fixture every time. As a member of the
    // derived class it is destroyed before the members of the base fixture.
    kit::LoopDevices loops_;
};

TEST_F(BlockDisk, ReadsAndWritesPassThisHostsCacheFromAnyBuffer) {
    // 8192 sectors of 512 bytes make 4 MiB, enough for the 3 MiB read below.
    const std::string device = loops_.Attach(PatternImage(512, 8192), ImagePath("pattern.img"));
    ASSERT_FALSE(HasFailure());
    const HANDLE h = OpenDisk(AddDiskFile(kit::Relink(ImagePath("disk"), device)));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    // Another user of the device fills its page cache; then the image changes
    // under it, as another host's write changes a shared disk.
    const int holder = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    // The descriptor stays open until the end of the test, so the cached pages have a user for as
    // long as the disk handle is compared with them.
    ASSERT_GE(holder, 0);
    std::vector<uint8_t> cached(4096);
    ASSERT_EQ(pread(holder, cached.data(), cached.size(), 0), 4096);
    const std::vector<uint8_t> changed(1024, 0xC3);
    const int image = open(ImagePath("pattern.img").c_str(), O_WRONLY | O_CLOEXEC);
    // The change goes to the backing file and not through the device, so the device's cached pages
    // still hold the old bytes 1024 to 2047. A read served from that cache would return the
    // pattern there instead of 0xC3.
    ASSERT_EQ(pwrite(image, changed.data(), changed.size(), 1024), 1024);
    close(image);

    // A buffer on no sector boundary, and a transfer larger than the layer's
    // own buffer of one MiB.
    std::vector<uint8_t> buffer(3 * 1024 * 1024 + 1);
    // One byte into the allocation gives an odd address, which no direct transfer could use as it
    // stands. The extra byte in the vector keeps the full 3 MiB inside it.
    uint8_t *odd = buffer.data() + 1;
    DWORD moved = 0;
    ASSERT_TRUE(ReadFile(h, odd, 3 * 1024 * 1024, &moved, nullptr));
    ASSERT_EQ(moved, 3u * 1024 * 1024);
    EXPECT_EQ(std::vector<uint8_t>(odd + 1024, odd + 2048), changed) << "read from the cache";
    bool pattern = true;
    // Starts behind the changed range and stops at the first wrong byte, so a broken read gives
    // one failure and not millions.
    for (size_t i = 2048; i < moved && pattern; ++i)
        pattern = odd[i] == PatternByte(i);
    EXPECT_TRUE(pattern) << "the pieces of a large read land in their places";

    const std::vector<uint8_t> written(2048, 0x96);
    std::copy(written.begin(), written.end(), odd);
    ASSERT_TRUE(MoveTo(h, 512 * 40));
    ASSERT_TRUE(WriteFile(h, odd, 2048, &moved, nullptr));
    // Read from the backing file through a separate descriptor, at byte 20480. The device is still
    // open, so the bytes must have got there by the write itself and not by a close.
    EXPECT_EQ(FileBytes(ImagePath("pattern.img"), 512 * 40, 2048), written)
        << "the write stayed in this host's cache";
    close(holder);
    CloseHandle(h);
}

TEST_F(BlockDisk, ADeviceThatDoesNotFitItsDiskTableIsRefusedWithTheReason) {
    const std::string small = loops_.Attach(PatternImage(512, 2048), ImagePath("small.img"));
    const std::string large = loops_.Attach(PatternImage(4096, 256), ImagePath("large.img"), 4096);
    // 4 KiB sectors over a file of 8 sectors and a half; and over an empty
    // file, as a loop device without its file has no bytes.
    const std::string uneven =
        loops_.Attach(PatternImage(512, 8 * 8 + 4), ImagePath("uneven.img"), 4096);
    const std::string empty = loops_.Attach(kit::Image(512, 0), ImagePath("empty.img"));
    // Attach hands back a path and not a status, so the failures recorded so far are consulted
    // before the paths are used.
    ASSERT_FALSE(HasFailure());
    const std::string disk = kit::Relink(ImagePath("disk"), small);
    const std::string large_disk = kit::Relink(ImagePath("large-disk"), large);
    // Both disks are added while their links lead to devices that fit. The numbers 0 and 1 are
    // asserted because the cases below name the disks by them.
    ASSERT_EQ(AddDiskFile(disk), 0);
    ASSERT_EQ(AddDiskFile(large_disk, 4096), 1);

    // The cases run in order and build on each other. The 34816 bytes of "PartOfASector" are 68
    // sectors of 512, or 8.5 of 4096. "Fits" comes last, so that disk 0 has a refusal on record
    // for the successful open to drop.
    const struct {
        const char *label;
        int disk;
        std::string device; // behind the disk's path; empty: the path is gone
        DWORD error;
        std::string why;
    } cases[] = {
        {"OtherSectorSize", 0, large, ERROR_INVALID_PARAMETER,
         disk + " has 4096-byte sectors, not 512"},
        {"NoMedium", 0, empty, ERROR_NOT_READY,
         disk + " has no medium (0 bytes; a loop device without its file?)"},
        {"PartOfASector", 1, uneven, ERROR_INVALID_PARAMETER,
         large_disk + " holds 34816 bytes, not a whole number of 4096-byte sectors"},
        {"PathGone", 0, "", ERROR_FILE_NOT_FOUND, disk + " no longer exists"},
        {"Fits", 0, small, ERROR_SUCCESS, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string link = c.disk == 0 ? "disk" : "large-disk";
        if (c.device.empty())
            std::filesystem::remove(ImagePath(link));
        else
            kit::Relink(ImagePath(link), c.device);
        const HANDLE h = OpenDisk(c.disk);
        EXPECT_EQ(h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS, c.error);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        std::vector<tobjplat::DiskRefusal> refusals;
        // Disk 1 may still have its refusal when a later case opens disk 0, so the list is
        // narrowed to the disk of this case.
        for (const tobjplat::DiskRefusal &r : tobjplat::LastDiskRefusals())
            if (r.disk == c.disk)
                refusals.push_back(r);
        if (c.why.empty()) {
            EXPECT_TRUE(refusals.empty()) << "an open drops the disk's refusal";
            continue;
        }
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].error, c.error);
        EXPECT_EQ(refusals[0].why, c.why);
    }
}

TEST_F(BlockDisk, AReadOnlyDeviceOpensAndRefusesEveryWriteWithNothingWritten) {
    kit::Image image(512, 0);
    image.Standard({{}});
    const std::string writable = loops_.Attach(image, ImagePath("shared.img"));
    const std::string read_only =
        loops_.Attach(image, ImagePath("shared.img"), 512, kit::LoopAccess::ReadOnly);
    ASSERT_FALSE(HasFailure());
    // The disk is added through the writable device and its link is then moved to the read-only
    // one. Both devices stand on the same file, so the contents behind the path stay the same.
    const int disk = AddDiskFile(kit::Relink(ImagePath("disk"), writable));
    kit::Relink(ImagePath("disk"), read_only);
    const std::vector<uint8_t> before = kit::ReadFile(ImagePath("shared.img"));

    const HANDLE h = OpenDisk(disk);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    plat_test::DriveLayout layout;
    DWORD error = 0;
    ASSERT_TRUE(plat_test::GetLayout(h, &layout, &error)) << error;
    std::vector<uint8_t> sector(512, 0x77);
    DWORD moved = 9;
    EXPECT_FALSE(WriteFile(h, sector.data(), 512, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_EQ(moved, 0u);
    // The entries must be marked: an unmarked layout writes nothing and would not show that writes
    // are refused.
    EXPECT_FALSE(plat_test::SetLayout(h, layout.signature, Rewritten(layout.entries), &error));
    EXPECT_EQ(error, ERROR_WRITE_PROTECT);
    CloseHandle(h);
    EXPECT_EQ(kit::ReadFile(ImagePath("shared.img")), before);
    const std::vector<tobjplat::DiskRefusal> refusals = tobjplat::LastDiskRefusals();
    // Two calls were refused, but the disk has one entry, and it is still there after the handle
    // is closed.
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].why, ImagePath("disk") + " is read-only: nothing was written to it");
}

} // namespace
