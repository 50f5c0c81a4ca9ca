/*
 * Attaches real loop devices over image files in a temporary folder and checks what the kernel
 * then reports through sysfs, ioctls and plain writes. A LoopDevice attaches in its constructor
 * and detaches with its destructor, so the scope of each object decides when a device exists.
 * Failure shows in ok() and why(), which the tests look at before they use the path. Every test
 * skips itself first when the process may not attach loop devices.
 */
#include "testbed/loop_device.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/temp_dir.h"

namespace {

// Reads the first line of a sysfs attribute, taking the block device's name from the last part of
// its path: /dev/loop3 and "ro" give /sys/block/loop3/ro. An attribute that can't be read gives
// "".
std::string SysBlock(const std::string &device, const std::string &file) {
    std::ifstream in("/sys/block/" + std::filesystem::path(device).filename().string() + "/" + file);
    std::string value;
    std::getline(in, value);
    return value;
}

TEST(LoopDevice, AttachesWithTheAskedSectorSizeAndIsDetachedByItsPath) {
    if (!testbed::CanAttachLoopDevices())
        GTEST_SKIP() << "attaching loop devices needs root and /dev/loop-control";
    kit::TempDir dir("loopdev");
    const std::string image = dir.path() + "/disk.img";
    // resize_file needs an existing file: the left side of the comma creates it through a
    // temporary stream, the right side yields its path. The result is 8 MiB long without any data
    // written.
    std::filesystem::resize_file((std::ofstream(image), image), 8 << 20);
    // Lives outside the loop so that the last device can still be looked up after its object is
    // gone.
    std::string path;
    for (const uint32_t sector : {512u, 4096u}) {
        SCOPED_TRACE(sector);
        testbed::LoopDevice loop(image, sector);
        ASSERT_TRUE(loop.ok()) << loop.why();
        path = loop.path();
        EXPECT_EQ(SysBlock(path, "queue/logical_block_size"), std::to_string(sector));
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        uint64_t bytes = 0;
        EXPECT_EQ(ioctl(fd, BLKGETSIZE64, &bytes), 0);
        // The ioctl counts bytes, not sectors, so both sector sizes must give the same 8388608.
        EXPECT_EQ(bytes, uint64_t{8} << 20);
        close(fd);
        EXPECT_NE(SysBlock(path, "loop/backing_file").find("disk.img"), std::string::npos);
    }
    // Gone with the object: the device holds no backing file any more.
    EXPECT_FALSE(std::filesystem::exists("/sys/block/" +
                                         std::filesystem::path(path).filename().string() +
                                         "/loop/backing_file"));
}

TEST(LoopDevice, AReadOnlyDeviceRefusesWritesAndTheNextAttachIsWritable) {
    if (!testbed::CanAttachLoopDevices())
        GTEST_SKIP() << "attaching loop devices needs root and /dev/loop-control";
    kit::TempDir dir("loopdev");
    const std::string image = dir.path() + "/disk.img";
    std::filesystem::resize_file((std::ofstream(image), image), 1 << 20);
    // Read-only comes first, so the second turn would show a read-only state left behind by the
    // first.
    for (const testbed::LoopAccess access : {testbed::LoopAccess::ReadOnly, testbed::LoopAccess::ReadWrite}) {
        const bool read_only = access == testbed::LoopAccess::ReadOnly;
        SCOPED_TRACE(read_only ? "read-only" : "read-write");
        testbed::LoopDevice loop(image, 512, access);
        ASSERT_TRUE(loop.ok()) << loop.why();
        // Opening for writing is expected to work on the read-only device too; it is the write
        // below that must be refused.
        const int fd = open(loop.path().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Neither of the two valid answers, so an ioctl that leaves the flag alone can't pass for
        // one.
        int flag = -1;
        EXPECT_EQ(ioctl(fd, BLKROGET, &flag), 0);
        EXPECT_EQ(flag, read_only ? 1 : 0);
        const char byte = 'x';
        EXPECT_EQ(pwrite(fd, &byte, 1, 0) == 1, !read_only);
        close(fd);
    }
}

// BLKROSET outlives the detach of a device: the next image attached to it
// must still be writable.
TEST(LoopDevice, IsWritableAlsoWhenAFormerUserMadeItReadOnly) {
    if (!testbed::CanAttachLoopDevices())
        GTEST_SKIP() << "attaching loop devices needs root and /dev/loop-control";
    kit::TempDir dir("loopdev");
    const std::string image = dir.path() + "/disk.img";
    std::filesystem::resize_file((std::ofstream(image), image), 1 << 20);
    // BLKROSET takes a pointer to the new setting and works on a descriptor opened only for
    // reading. True only when both the open and the ioctl succeed.
    const auto set_read_only = [](const std::string &path, int read_only) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool set = fd >= 0 && ioctl(fd, BLKROSET, &read_only) == 0;
        if (fd >= 0)
            close(fd);
        return set;
    };
    std::string former;
    {
        // Detached at the end of this block with the read-only setting still on, which is the
        // state that the next attach has to cope with.
        testbed::LoopDevice loop(image);
        ASSERT_TRUE(loop.ok()) << loop.why();
        former = loop.path();
        ASSERT_TRUE(set_read_only(former, 1));
        ASSERT_EQ(SysBlock(former, "ro"), "1");
    }
    testbed::LoopDevice loop(image);
    ASSERT_TRUE(loop.ok()) << loop.why();
    // The check means something only on the very device that was made read-only. On another one
    // the test proves nothing, so it clears the setting it left on the former device and skips.
    if (loop.path() != former) {
        set_read_only(former, 0); // the setting made above, taken back
        GTEST_SKIP() << "another process attached " << former << " meanwhile";
    }
    EXPECT_EQ(SysBlock(loop.path(), "ro"), "0");
    const int fd = open(loop.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string sector(512, 'w');
    EXPECT_EQ(pwrite(fd, sector.data(), sector.size(), 0), ssize_t(sector.size())) << std::strerror(errno);
    close(fd);
}

TEST(LoopDevice, AMissingImageIsRefusedWithItsPath) {
    if (!testbed::CanAttachLoopDevices())
        GTEST_SKIP() << "attaching loop devices needs root and /dev/loop-control";
    testbed::LoopDevice loop("/nonexistent/tobj-image.img");
    EXPECT_FALSE(loop.ok());
    EXPECT_NE(loop.why().find("/nonexistent/tobj-image.img"), std::string::npos) << loop.why();
}

} // namespace
