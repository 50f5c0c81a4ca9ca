// The destructive commands and resolve on block devices (loop devices over
// images of the test): the kernel told the partitions as laid out, read back
// from sysfs; a device held by another process refused unless --force; the
// kernel's partition device found by its start and size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diskimage/image.h"
#include "kit/loop_devices.h"
#include "testbed/loop_device.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;

constexpr uint64_t kLoopImageBytes = 32u << 20;

std::string BaseName(const std::string &device) {
    return std::filesystem::path(device).filename().string();
}

uint64_t SysNumber(const std::filesystem::path &path) {
    std::ifstream in(path);
    uint64_t value = 0;
    in >> value;
    return value;
}

// The kernel's partitions of `device` as sysfs shows them: "number:start+size"
// in 512-byte units, by number.
std::vector<std::string> SysPartitions(const std::string &device) {
    std::vector<std::pair<uint64_t, std::string>> found;
    for (const auto &entry : std::filesystem::directory_iterator("/sys/block/" + BaseName(device)))
        if (std::filesystem::exists(entry.path() / "partition"))
            found.emplace_back(SysNumber(entry.path() / "partition"),
                               std::to_string(SysNumber(entry.path() / "partition")) + ":" +
                                   std::to_string(SysNumber(entry.path() / "start")) + "+" +
                                   std::to_string(SysNumber(entry.path() / "size")));
    std::sort(found.begin(), found.end());
    std::vector<std::string> parts;
    for (const auto &f : found)
        parts.push_back(f.second);
    return parts;
}

// A descriptor held open by the test, as another process would hold it.
class HeldOpen {
public:
    HeldOpen(const std::string &path, int flags) : fd_(open(path.c_str(), flags | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
    }
    ~HeldOpen() {
        if (fd_ >= 0)
            close(fd_);
    }
    HeldOpen(const HeldOpen &) = delete;
    HeldOpen &operator=(const HeldOpen &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The first `bytes` bytes of a device, read through its own cache.
std::vector<uint8_t> DeviceBytes(const std::string &device, size_t bytes = 16u << 20) {
    const HeldOpen held(device, O_RDONLY);
    std::vector<uint8_t> data(bytes);
    const ssize_t got = pread(held.fd(), data.data(), bytes, 0);
    data.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return data;
}

class BlockDeviceToolTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!testbed::CanAttachLoopDevices())
            GTEST_SKIP() << "loop devices need root and /dev/loop-control";
    }

    // A loop device over a new zero-filled image in the root; detached with the test.
    std::string Attach(const std::string &name, bool read_only = false) {
        const std::string image = ImagePath(name);
        std::ofstream(image, std::ios::binary).close();
        EXPECT_EQ(truncate(image.c_str(), static_cast<off_t>(kLoopImageBytes)), 0);
        return loops_.Attach(image, 512,
                             read_only ? testbed::LoopAccess::ReadOnly : testbed::LoopAccess::ReadWrite);
    }
    // The same over an image made by the kit.
    std::string AttachImage(const diskimage::Image &image, const std::string &name) {
        return loops_.Attach(image, ImagePath(name), image.sector_size());
    }
    // Three raw drives of 4 MiB laid out on `device` without asking.
    void LayOut(const std::string &device) {
        const ToolRun run = Tobj({"disk", "create", "--device", device, "--logical", "3:4M", "--yes"});
        ASSERT_EQ(run.code, 0) << run.err;
    }

private:
    kit::LoopDevices loops_;
};

TEST_F(BlockDeviceToolTest, DiskCreateAndWipeTellTheKernelThePartitionsAsLaidOut) {
    const std::string dev = Attach("told.img");
    ASSERT_FALSE(dev.empty());
    const std::string base = BaseName(dev);
    const ToolRun made = Tobj({"disk", "create", "--device", dev, "--logical", "3:4M", "--yes"});
    ASSERT_EQ(made.code, 0) << made.err;
    // Each kernel partition is labelled with its start, as the tables of the
    // tools give offsets.
    EXPECT_NE(made.out.find("the kernel was told the partitions of " + dev + ": " + base +
                            "p1 (at byte 1048576), " + base + "p5 (at byte 2097152), " + base +
                            "p6 (at byte 7340032), " + base + "p7 (at byte 12582912)\n"),
              std::string::npos)
        << made.out;

    // The kernel holds the extended partition's stub and each logical drive
    // where the layout, as the package reads it, puts them.
    const Json check = ParseJson(Tobj({"disk", "check", dev, "--json"}));
    std::vector<std::string> expected = {"1:2048+2"};
    for (size_t k = 0; k < check["drives"].size(); ++k)
        expected.push_back(std::to_string(5 + k) + ":" +
                           std::to_string(check["drives"][k]["starting_offset"].get<uint64_t>() / 512) +
                           "+" + std::to_string(check["drives"][k]["length"].get<uint64_t>() / 512));
    ASSERT_EQ(expected.size(), 4u) << check.dump();
    EXPECT_EQ(SysPartitions(dev), expected);

    // Laid out anew: moved drives are deleted and added, the lost one deleted.
    const ToolRun again =
        Tobj({"disk", "create", "--device", dev, "--logical", "1:8M:7", "--logical", "1:2M", "--yes"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(SysPartitions(dev), (std::vector<std::string>{"1:2048+2", "5:4096+16384", "6:22528+4096"}));

    ASSERT_EQ(AddFileWithTool(dev), "PhysicalDrive0");
    const ToolRun wiped = Tobj({"wipe", "PhysicalDrive0", "--yes"});
    ASSERT_EQ(wiped.code, 0) << wiped.err;
    EXPECT_NE(wiped.out.find("the kernel was told the partitions of " + dev + ": none\n"),
              std::string::npos)
        << wiped.out;
    EXPECT_EQ(SysPartitions(dev), std::vector<std::string>{});
}

// A zero-length drive first in the chain: the kernel numbers the drive behind
// it 5, so 4 + the table's index would name the next drive's device.
TEST_F(BlockDeviceToolTest, ResolveNamesTheKernelPartitionOfTheSameBytesOrSaysThereIsNone) {
    diskimage::Image image(512, kLoopImageBytes / 512);
    const std::vector<diskimage::Placed> placed =
        image.Standard({{.sectors = 0}, {.sectors = 2048}, {.sectors = 4096}});
    const std::string dev = AttachImage(image, "zero-first.img");
    ASSERT_FALSE(dev.empty());
    const std::string disk = AddFileWithTool(dev);
    ASSERT_EQ(Tobj({"name", disk, "2", "beta"}).code, 0);
    const ToolRun renumbered = Tobj({"renumber"});
    ASSERT_EQ(renumbered.code, 0) << renumbered.err;
    EXPECT_NE(renumbered.out.find("the kernel was told the partitions of " + dev + ": "),
              std::string::npos)
        << renumbered.out;

    const ToolRun run = Tobj({"resolve", "beta", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Json r = ParseJson(run);
    EXPECT_EQ(r["offset"], placed[2].start * 512);
    EXPECT_EQ(r["length"], uint64_t{placed[2].sectors} * 512);
    EXPECT_EQ(r["kernel_device"], dev + "p6");
    const std::string base = BaseName(dev);
    EXPECT_EQ(SysNumber("/sys/block/" + base + "/" + base + "p6/start"), placed[2].start);
    EXPECT_EQ(SysNumber("/sys/block/" + base + "/" + base + "p6/size"), placed[2].sectors);

    // The kernel told of no partitions (by hand, as a tool outside may).
    {
        const HeldOpen whole(dev, O_RDONLY);
        for (const uint32_t number : {1u, 5u, 6u}) {
            blkpg_partition part{};
            part.pno = static_cast<int>(number);
            blkpg_ioctl_arg arg{BLKPG_DEL_PARTITION, 0, sizeof part, &part};
            EXPECT_EQ(ioctl(whole.fd(), BLKPG, &arg), 0) << number << ": " << std::strerror(errno);
        }
    }
    const ToolRun none = Tobj({"resolve", "beta"});
    EXPECT_EQ(none.code, 0) << none.err;
    EXPECT_NE(none.out.find("\n  the kernel has no partition device for these bytes\n"), std::string::npos)
        << none.out;
    EXPECT_EQ(none.out.find("kernel device"), std::string::npos) << none.out;
}

struct HeldCase {
    const char *name;
    bool wipe;         // else disk create --device
    bool partition;    // the test holds the first logical drive, else the whole disk
};

class BlockDeviceHeld : public BlockDeviceToolTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(BlockDeviceHeld, IsRefusedUnlessForced) {
    const std::string dev = Attach("held.img");
    ASSERT_FALSE(dev.empty());
    LayOut(dev);
    ASSERT_EQ(AddFileWithTool(dev), "PhysicalDrive0");
    const std::vector<std::string> args =
        GetParam().wipe ? std::vector<std::string>{"wipe", "PhysicalDrive0", "--yes"}
                        : std::vector<std::string>{"disk", "create", "--device", dev, "--logical", "1:8M", "--yes"};
    const std::vector<uint8_t> before = DeviceBytes(dev);
    {
        const HeldOpen holder(GetParam().partition ? dev + "p5" : dev, O_RDONLY | O_EXCL);
        const ToolRun refused = Tobj(args);
        EXPECT_EQ(refused.code, 1) << refused.out;
        EXPECT_NE(refused.err.find(dev + " is in use (held exclusively by another process); give "
                                   "--force to go on all the same"),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(DeviceBytes(dev), before) << "nothing written";

        std::vector<std::string> forced = args;
        forced.push_back("--force");
        const ToolRun run = Tobj(forced);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.err.find("going on with " + dev + " in use (held exclusively by another "
                               "process), as --force asks"),
                  std::string::npos)
            << run.err;
    }
    EXPECT_NE(DeviceBytes(dev), before) << "written once forced";
}

INSTANTIATE_TEST_SUITE_P(Commands, BlockDeviceHeld,
                         ::testing::Values(HeldCase{"DiskCreateWholeDisk", false, false},
                                           HeldCase{"DiskCreatePartition", false, true},
                                           HeldCase{"WipeWholeDisk", true, false},
                                           HeldCase{"WipePartition", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A partition held open (not exclusively) cannot be deleted: the tables are
// written, and the tool says the kernel could not be told; the others are.
TEST_F(BlockDeviceToolTest, APartitionInUseLeavesTheKernelUntoldAndTheToolSaysSo) {
    const std::string dev = Attach("in-use.img");
    ASSERT_FALSE(dev.empty());
    const std::string base = BaseName(dev);
    LayOut(dev);
    ASSERT_EQ(AddFileWithTool(dev), "PhysicalDrive0");
    {
        const HeldOpen reader(dev + "p6", O_RDONLY);
        const ToolRun wiped = Tobj({"wipe", "PhysicalDrive0", "--yes"});
        EXPECT_EQ(wiped.code, 0) << wiped.err;
        EXPECT_NE(wiped.err.find("tobj: the kernel could not be told the partitions of " + dev +
                                 " as laid out now: " + base + "p6 is in use"),
                  std::string::npos)
            << wiped.err;
        EXPECT_EQ(SysPartitions(dev), std::vector<std::string>{"6:14336+8192"});
    }
    // Free again: the next layout is told whole.
    LayOut(dev);
    EXPECT_EQ(SysPartitions(dev).size(), 4u);
}

TEST_F(BlockDeviceToolTest, AReadOnlyDeviceIsRefusedAndNothingWritten) {
    const std::string dev = Attach("read-only.img", true);
    ASSERT_FALSE(dev.empty());
    const std::vector<uint8_t> before = diskimage::ReadFile(ImagePath("read-only.img"));
    const ToolRun create = Tobj({"disk", "create", "--device", dev, "--logical", "1:4M", "--yes"});
    EXPECT_EQ(create.code, 1);
    EXPECT_NE(create.err.find("cannot open " + dev + " for writing: the device is read-only"),
              std::string::npos)
        << create.err;
    EXPECT_EQ(create.out, "");
    EXPECT_EQ(diskimage::ReadFile(ImagePath("read-only.img")), before);
}

// The question shows what the device holds now, as disk check reads it.
TEST_F(BlockDeviceToolTest, DiskCreateShowsTheDevicesLayoutBeforeItAsks) {
    const std::string dev = Attach("asked.img");
    ASSERT_FALSE(dev.empty());
    LayOut(dev);
    const std::string command = std::string(TOBJ_PATH) + " disk create --device " + dev + " --logical 1:2M";
    const ToolRun run = RunLimited({"/usr/bin/script", "-qec", command, "/dev/null"}, true, "no\n");
    EXPECT_EQ(run.code, 1) << run.out;
    const size_t reading = run.out.find(dev + ": fit for the cluster (3 of 3 logical drives eligible)");
    const size_t question = run.out.find("Lay out " + dev + " (32 MiB, 33554432 bytes)?");
    EXPECT_NE(reading, std::string::npos) << run.out;
    EXPECT_NE(question, std::string::npos) << run.out;
    EXPECT_LT(reading, question) << run.out;
    EXPECT_NE(run.out.find("not confirmed"), std::string::npos) << run.out;
    EXPECT_EQ(SysPartitions(dev).size(), 4u) << "left as it was";
}

// A mounted partition is named with its mount point. The mount lives in a
// mount namespace of its own that ends with the command.
TEST_F(BlockDeviceToolTest, AMountedPartitionIsNamedWithItsMountPoint) {
    if (access("/usr/sbin/mkfs.ext4", X_OK) != 0 || access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs) and unshare (util-linux)";
    const std::string dev = Attach("mounted.img");
    ASSERT_FALSE(dev.empty());
    LayOut(dev);
    ASSERT_EQ(RunLimited({"/usr/sbin/mkfs.ext4", "-q", "-F", dev + "p5"}).code, 0);
    const std::string point = root() + "/mnt";
    std::filesystem::create_directory(point);
    // The MBR and the first EBR, in front of the drive that the mount writes.
    const std::vector<uint8_t> before = DeviceBytes(dev, 2u << 20);
    const std::string script = "mount -t ext4 " + dev + "p5 " + point + " && exec " + TOBJ_PATH +
                               " disk create --device " + dev + " --logical 1:8M --yes";
    const ToolRun run = RunLimited({"/usr/bin/unshare", "-m", "--propagation", "private", "sh", "-c", script});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(dev + " is in use (" + BaseName(dev) + "p5 is mounted at " + point + ")"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(DeviceBytes(dev, 2u << 20), before);
}

} // namespace
} // namespace tooltest
