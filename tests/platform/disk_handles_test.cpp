// Raw disk handles: what CreateFileA opens and refuses, NT's rules for reads,
// writes and the file pointer, and the geometry request.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "disk_access.h"
#include "kit/machine_test.h"
#include "tobjplat/win32/dosdev.h"
#include "tobjplat/win32/files.h"
#include "tobjplat/node/machine.h"
#include "winioctl.h"

namespace {

using plat_test::OpenDevice;
using plat_test::OpenDisk;

// Every test adds its own disks to the node that the base fixture provides, so disk numbers start
// at 0 in each of them.
class DiskHandles : public kit::MachineTest {
protected:
    // A disk of `sectors` sectors whose bytes are a pattern of their offset.
    int AddPatternDisk(const std::string &name, uint32_t sector_size, uint64_t sectors) {
        // The term i / 512 makes neighbouring sectors differ: byte 511 is 0xF9 and byte 512 is
        // 0x01. With i * 7 alone, every 256 bytes would be the same.
        kit::Image image(sector_size, sectors);
        for (size_t i = 0; i < image.bytes().size(); ++i)
            image.bytes()[i] = static_cast<uint8_t>(i * 7 + i / 512);
        return AddDisk(image, name);
    }

    // The raw flag has the target taken as the native path it is. A failed ASSERT here returns
    // from this helper only, and the calling test runs on.
    static void Define(const char *name, const char *target) {
        ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, name, target)) << name;
    }
};

// Disk 0 is present and good, so the refusals come from the names and not from an empty disk
// table. Disk 1 is in the table but its file is gone, which is the case of PhysicalDrive1 below.
TEST_F(DiskHandles, OpenRefusesWhatNamesNoDisk) {
    const int disk = AddPatternDisk("a.img", 512, 16);
    ASSERT_EQ(disk, 0);
    AddPatternDisk("gone.img", 512, 16);
    std::filesystem::remove(ImagePath("gone.img"));
    Define("Partition", "\\Device\\Harddisk0\\Partition1");
    Define("Floppy", "\\Device\\Floppy0");
    Define("NoSuchDisk", "\\Device\\Harddisk7\\Partition0");
    Define("Padded", "\\Device\\Harddisk00\\Partition0");
    // The first definition alone would open disk 0. The second one under the same name lies on top
    // of it and leads to a partition, so the open must follow the newest target and fail.
    Define("Shadowed", "\\Device\\Harddisk0\\Partition0");
    Define("Shadowed", "\\Device\\Harddisk0\\Partition2");

    // The paths differ from a good one in one respect each, such as a missing or different prefix,
    // an unknown number or a number with a leading zero. The last case names a good disk and fails
    // by its disposition, hence its different error.
    const struct {
        const char *path;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {"\\\\.\\PhysicalDrive9", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"PhysicalDrive0", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"\\\\?\\PhysicalDrive0", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\Partition", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\Floppy", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\NoSuchDisk", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\Padded", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\Shadowed", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\PhysicalDrive1", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\PhysicalDrive0", 2 /* CREATE_ALWAYS */, ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        // Cleared in each round, or the error left by the previous case would satisfy the check
        // even if this open set none.
        SetLastError(ERROR_SUCCESS);
        const HANDLE h = CreateFileA(c.path, GENERIC_READ, 0, nullptr, c.disposition, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

// A disk's backing path that has become something other than a file or a block
// device: the open fails at once, and never waits (a FIFO's open would wait for
// a writer for ever).
TEST_F(DiskHandles, OpenOfABackingThatHoldsNoDiskFailsAtOnce) {
    // The lambdas capture nothing and so convert to plain function pointers. An ASSERT inside one
    // ends that lambda and not the test.
    const struct {
        const char *name;
        void (*make)(const std::string &path);
    } cases[] = {
        {"fifo", [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"folder", [](const std::string &path) { std::filesystem::create_directory(path); }},
        {"character device",
         [](const std::string &path) { std::filesystem::create_symlink("/dev/null", path); }},
    };
    // Should an open wait after all, the alarm ends the test (as a failure).
    constexpr unsigned kSeconds = 30;
    // The default action of SIGALRM ends the process, which is the one way out of an open that
    // blocks in the kernel.
    alarm(kSeconds);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int disk = AddPatternDisk(std::string(c.name) + ".img", 512, 16);
        const std::string path = ImagePath(std::string(c.name) + ".img");
        // The disk was added with a regular file behind it; the path is swapped afterwards, so it
        // is the open that meets the odd object and not the adding of the disk.
        std::filesystem::remove(path);
        c.make(path);
        // Both accesses are tried because they can behave differently: on Linux a FIFO opened for
        // reading waits for a writer, while one opened for reading and writing does not.
        for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_READ | GENERIC_WRITE}}) {
            EXPECT_EQ(OpenDisk(disk, access), INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        }
    }
    // Cancels the alarm, which would otherwise strike a later test in the same process. Nothing in
    // the loop returns from the test early, so this line is reached.
    alarm(0);
}

// Two ways to have no node: first the root is there without its machine.db, then the variable that
// names the machine is unset. Both give ERROR_PATH_NOT_FOUND, which a caller can tell from the
// ERROR_FILE_NOT_FOUND of an unknown disk.
TEST_F(DiskHandles, OpenWithoutANodeGivesPathNotFound) {
    AddPatternDisk("a.img", 512, 16);
    std::filesystem::remove(root() + "/machine.db");
    EXPECT_EQ(OpenDisk(0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    unsetenv("TOBJ_MACHINE");
    EXPECT_EQ(OpenDisk(0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// The target is in capitals where the other tests write \Device\Harddisk0, and "Shared" is opened
// as "shared", so both the name and what it leads to are matched without regard to case.
TEST_F(DiskHandles, NamesAndTargetsIgnoreLetterCase) {
    AddPatternDisk("a.img", 512, 16);
    Define("Shared", "\\DEVICE\\HARDDISK0\\PARTITION0");
    for (const char *name : {"physicaldrive0", "PHYSICALDRIVE0", "shared"}) {
        const HANDLE h = OpenDevice(name);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(DiskHandles, ClosedOrBogusHandleIsInvalid) {
    AddPatternDisk("a.img", 512, 16);
    // No disk is opened after this handle is closed, so its value cannot have been given out again
    // when the loop uses it.
    const HANDLE closed = OpenDisk(0);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(closed));
    int not_a_handle = 0;
    // A closed handle, the failure value, null and the address of an ordinary variable. The casts
    // give the list a single element type. The last one is a readable address that is no handle,
    // so a bad handle must be recognised without trusting what it points to.
    for (HANDLE h : {closed, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr),
                     static_cast<HANDLE>(&not_a_handle)}) {
        uint8_t buffer[512];
        // A nonzero start shows that ReadFile stores 0 even when it refuses the handle.
        DWORD moved = 5;
        LONG high = 0;
        EXPECT_FALSE(ReadFile(h, buffer, 512, &moved, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(moved, 0u);
        EXPECT_FALSE(WriteFile(h, buffer, 512, &moved, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, buffer,
                                     sizeof buffer, &moved, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST_F(DiskHandles, CloseHandleKeepsTheLastError) {
    AddPatternDisk("a.img", 512, 16);
    const HANDLE h = OpenDisk(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // An error no close would produce. A caller may thus close a handle while cleaning up and
    // still report the error that came before.
    SetLastError(ERROR_CRC);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_CRC);
}

TEST_F(DiskHandles, TransfersMustCoverWholeSectors) {
    AddPatternDisk("small.img", 512, 16);
    AddPatternDisk("large.img", 4096, 16);
    // On disk 0 these are a count below a sector, a start at byte 100 and a count one byte too
    // long. Disk 1 repeats the idea with 4096-byte sectors: 512 bytes and a start at 512 would be
    // fine on disk 0, and 6144 bytes are one sector and a half.
    const struct {
        int disk;
        LONG position;
        DWORD count;
    } cases[] = {
        {0, 0, 100}, {0, 100, 512}, {0, 512, 513}, {1, 0, 512}, {1, 512, 4096}, {1, 4096, 6144},
    };
    for (const auto &c : cases) {
        const HANDLE h = OpenDisk(c.disk);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        std::vector<uint8_t> buffer(c.count);
        LONG high = 0;
        // The move itself accepts a position inside a sector; it is the transfer that is refused.
        // The check at the end of the round relies on this, as it expects to find position 100 or
        // 512 unchanged.
        SetFilePointer(h, c.position, &high, FILE_BEGIN);
        DWORD moved = 1;
        EXPECT_FALSE(ReadFile(h, buffer.data(), c.count, &moved, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(WriteFile(h, buffer.data(), c.count, &moved, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(moved, 0u);
        EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), static_cast<DWORD>(c.position))
            << "a refused transfer moves nothing";
        CloseHandle(h);
    }
}

TEST_F(DiskHandles, ReadsAndWritesAreCutAtTheEndOfTheDisk) {
    // 10 whole sectors and a tail that is no sector.
    kit::Image image(512, 10);
    std::fill(image.bytes().begin(), image.bytes().end(), 0xAB);
    image.Save(ImagePath("tail.img"));
    // Grows the file from 5120 to 5220 bytes. The added bytes are zero and not 0xAB, so a read
    // that ran into the tail would show.
    ASSERT_EQ(truncate(ImagePath("tail.img").c_str(), 10 * 512 + 100), 0);
    const int disk = AddDiskFile(ImagePath("tail.img"));
    const HANDLE h = OpenDisk(disk);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    // The disk ends at byte 5120. From 4096 there are 1024 bytes left of the 2048 asked for, and
    // at or behind the end a transfer succeeds with 0 bytes.
    const struct {
        LONG position;
        DWORD count;
        DWORD moved;
    } cases[] = {{0, 2048, 2048}, {8 * 512, 2048, 1024}, {10 * 512, 512, 0}, {20 * 512, 512, 0}};
    for (const auto &c : cases) {
        // Filled with zeros, so a read that reports more bytes than it delivered fails the
        // comparison with 0xAB.
        std::vector<uint8_t> buffer(c.count, 0);
        LONG high = 0;
        ASSERT_EQ(SetFilePointer(h, c.position, &high, FILE_BEGIN), static_cast<DWORD>(c.position));
        DWORD moved = 99;
        EXPECT_TRUE(ReadFile(h, buffer.data(), c.count, &moved, nullptr));
        EXPECT_EQ(moved, c.moved) << "read at " << c.position;
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + moved,
                                [](uint8_t b) { return b == 0xAB; }));
        // The pointer advances by what was moved and not by what was asked for: 4096 + 1024 = 5120
        // in the second case.
        EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT),
                  static_cast<DWORD>(c.position) + moved);

        // The read has moved the pointer, so it is set back for the write. The bytes that fit are
        // the 0xAB just read, which leaves the disk as it was for the next case.
        SetFilePointer(h, c.position, &high, FILE_BEGIN);
        EXPECT_TRUE(WriteFile(h, buffer.data(), c.count, &moved, nullptr));
        EXPECT_EQ(moved, c.moved) << "write at " << c.position;
    }
    CloseHandle(h);
    EXPECT_EQ(std::filesystem::file_size(ImagePath("tail.img")), 10u * 512 + 100)
        << "no write reaches beyond the disk";
}

TEST_F(DiskHandles, FilePointerMovesThroughTheHighWordBeyondFourGiB) {
    const std::string path = ImagePath("sparse.img");
    // ftruncate extends the file without writing data, so 6 GiB cost next to no space where sparse
    // files are supported.
    const uint64_t size = 6ull << 30;
    // In hex this is 0x140001000: high word 1, low word 0x40001000. The mark written there is
    // found only if both words take part in the move.
    const uint64_t far = (5ull << 30) + 4096; // beyond 4 GiB: high word 1
    const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    std::vector<uint8_t> mark(512, 0x5A);
    ASSERT_EQ(pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(far)), 512);
    close(fd);
    const HANDLE h = OpenDisk(AddDiskFile(path));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    LONG high = static_cast<LONG>(far >> 32);
    // A leftover error is planted so that the check below proves a successful move resets it.
    SetLastError(ERROR_CRC);
    EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(far & 0xFFFFFFFF), &high, FILE_BEGIN),
              static_cast<DWORD>(far));
    EXPECT_EQ(high, 1);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    std::vector<uint8_t> buffer(512, 0);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, buffer.data(), 512, &read, nullptr));
    EXPECT_EQ(buffer, mark);

    // Back by 512 bytes from the end, then relative moves across the 4 GiB line.
    high = -1;
    // With a high word passed in, the two halves form one signed 64-bit distance. The -1 set above
    // makes it -512; with 0 it would be 4294966784 forwards. The result is 0x17FFFFE00, which is
    // high word 1 and low word 0x7FFFFE00.
    EXPECT_EQ(SetFilePointer(h, -512, &high, FILE_END), static_cast<DWORD>(size - 512));
    EXPECT_EQ(high, static_cast<LONG>((size - 512) >> 32));
    high = -1; // a distance of -4 GiB
    // The low word stays 0x7FFFFE00 and the high word falls from 1 to 0.
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT),
              static_cast<DWORD>(size - 512 - (1ull << 32)));
    EXPECT_EQ(high, 0);

    // A position whose low word is 0xFFFFFFFF is told from a failure by the last error.
    high = 0;
    SetLastError(ERROR_CRC);
    // High 0 and low -1 mean position 4294967295, a valid place on this 6 GiB disk.
    EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(h);
}

TEST_F(DiskHandles, FilePointerRefusesNegativePositionsAndUnknownMethods) {
    const HANDLE h = OpenDisk(AddPatternDisk("a.img", 512, 16));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LONG high = 0;
    // A known position to return to: the refused moves below must leave the pointer here.
    ASSERT_EQ(SetFilePointer(h, 1024, &high, FILE_BEGIN), 1024u);
    high = -1;
    // From 1024 the distance of -2048 would lead to -1024.
    EXPECT_EQ(SetFilePointer(h, -2048, &high, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // Without a high word the low one is a signed 32-bit distance, so -1 is negative here. With a
    // high word of 0 the same bits would mean 4294967295.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The high word is an input as well. Left at -1, this query would ask for a move of -4 GiB.
    high = 0;
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 1024u) << "failed moves keep the position";
    CloseHandle(h);
}

// Each handle has one access and is tried with both transfers. The allowed one comes first and
// shows that the handle works, so the refusal that follows is due to the access alone.
TEST_F(DiskHandles, TransfersNeedTheAccessAskedFor) {
    AddPatternDisk("a.img", 512, 16);
    uint8_t buffer[512] = {};
    DWORD moved = 0;
    const HANDLE reader = OpenDisk(0, GENERIC_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(ReadFile(reader, buffer, 512, &moved, nullptr));
    EXPECT_FALSE(WriteFile(reader, buffer, 512, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(reader);
    const HANDLE writer = OpenDisk(0, GENERIC_WRITE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteFile(writer, buffer, 512, &moved, nullptr));
    EXPECT_FALSE(ReadFile(writer, buffer, 512, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(writer);
}

TEST_F(DiskHandles, OverlappedTransfersAreRefused) {
    const HANDLE h = OpenDisk(AddPatternDisk("a.img", 512, 16));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t buffer[512];
    DWORD moved = 3;
    // Any pointer that is not null will do here, since the call is expected to refuse it; the
    // buffer merely lends its address.
    auto *overlapped = reinterpret_cast<LPOVERLAPPED>(buffer);
    EXPECT_FALSE(ReadFile(h, buffer, 512, &moved, overlapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(moved, 0u);
    CloseHandle(h);
}

// The write covers sectors 1 and 2 of eight, bytes 4096 to 12287. The file is read after the
// handle is closed.
TEST_F(DiskHandles, WritesReachTheBackingFile) {
    const HANDLE h = OpenDisk(AddPatternDisk("a.img", 4096, 8));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> data(8192, 0x3C);
    LONG high = 0;
    SetFilePointer(h, 4096, &high, FILE_BEGIN);
    DWORD moved = 0;
    ASSERT_TRUE(WriteFile(h, data.data(), 8192, &moved, nullptr));
    EXPECT_EQ(moved, 8192u);
    CloseHandle(h);
    const std::vector<uint8_t> file = kit::ReadFile(ImagePath("a.img"));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 4096));
    // The bytes on both sides keep their pattern, 0x00 at 4095 and 0x18 at 12288, so neither can
    // pass for 0x3C by chance.
    EXPECT_NE(file[4095], 0x3C);
    EXPECT_NE(file[4096 + 8192], 0x3C);
}

TEST_F(DiskHandles, GeometryComesFromTheDiskTable) {
    kit::Image(4096, 1000).Save(ImagePath("g.img"));
    // The disk is added directly, as the test sets its own tracks and sectors. MachineAddDisk
    // takes the configuration by pointer, and its number is read from there afterwards for the
    // open.
    tobjplat::DiskConfig config;
    config.path = ImagePath("g.img");
    config.sector_size = 4096;
    config.tracks_per_cylinder = 16;
    config.sectors_per_track = 10;
    ASSERT_EQ(tobjplat::MachineAddDisk(&config), ERROR_SUCCESS);
    const HANDLE h = OpenDisk(config.number);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    DISK_GEOMETRY geometry{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                                sizeof geometry, &returned, nullptr));
    EXPECT_EQ(returned, sizeof(DISK_GEOMETRY));
    // 1000 sectors over 160 in a cylinder give 6. The 40 sectors left over make no cylinder and
    // are not rounded up.
    EXPECT_EQ(geometry.Cylinders.QuadPart, 1000 / (16 * 10));
    EXPECT_EQ(geometry.MediaType, FixedMedia);
    EXPECT_EQ(geometry.TracksPerCylinder, 16u);
    EXPECT_EQ(geometry.SectorsPerTrack, 10u);
    EXPECT_EQ(geometry.BytesPerSector, 4096u);

    returned = 7;
    // One byte too little is refused as a whole, and the count goes from 7 to 0.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                                 sizeof geometry - 1, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(returned, 0u);
    CloseHandle(h);
}

TEST_F(DiskHandles, GeometryOfHugeFieldsCountsNoCylinder) {
    kit::Image(65536, 4).Save(ImagePath("g.img"));
    tobjplat::DiskConfig config;
    config.path = ImagePath("g.img");
    config.sector_size = 65536;
    // 2^16 x 2^31 x 2^17 = 2^64: a product of the three would wrap to zero.
    config.tracks_per_cylinder = 0x80000000u;
    // Tracks times sectors is 2^48, which fits 64 bits but would be 0 in 32, and a divisor of zero
    // with it. Counted in sectors, the disk's 4 divided by 2^48 give 0 cylinders.
    config.sectors_per_track = 0x20000u;
    ASSERT_EQ(tobjplat::MachineAddDisk(&config), ERROR_SUCCESS);
    const HANDLE h = OpenDisk(config.number);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DISK_GEOMETRY geometry{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                                sizeof geometry, &returned, nullptr));
    EXPECT_EQ(geometry.Cylinders.QuadPart, 0);
    EXPECT_EQ(geometry.TracksPerCylinder, 0x80000000u);
    CloseHandle(h);
}

// The handle and the disk are good and the output has room, so the error can come from the request
// code alone.
TEST_F(DiskHandles, UnknownRequestIsAnInvalidFunction) {
    const HANDLE h = OpenDisk(AddPatternDisk("a.img", 512, 16));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t out[64];
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(h, 0x00070048u, nullptr, 0, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(h);
}

} // namespace
