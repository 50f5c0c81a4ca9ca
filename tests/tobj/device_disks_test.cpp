// The tool on block devices (loop devices, one host's view of a LUN each): a
// device's own sector size, its path kept as given, one disk per device, and
// the devices that cannot be a disk refused with the reason and nothing written.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diskimage/image.h"
#include "kit/loop_devices.h"
#include "testbed/loop_device.h"
#include "tool_test.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// One raw logical drive, stamped; the layout in `sector_size`-byte sectors, one
// MiB apart.
diskimage::Image StampedImage(uint32_t sector_size, std::vector<diskimage::Placed> *placed = nullptr) {
    diskimage::Image image(sector_size, 0);
    const uint32_t mib = (1u << 20) / sector_size;
    const std::vector<diskimage::Placed> where =
        image.Standard({{.sectors = mib, .stamp = "on-device"}}, mib, mib);
    if (placed != nullptr)
        *placed = where;
    return image;
}

// The name field of the stamp of StampedImage(512) in the image file `path`.
std::string NameInStamp(const std::string &path) {
    const std::vector<uint8_t> sector = diskimage::ReadSector(path, 512, 2048);
    const std::string field(sector.begin() + 7, sector.begin() + 135);
    return field.substr(0, field.find('\0'));
}

class DeviceDiskTest : public ToolTest {
protected:
    void SetUp() override {
        if (!testbed::CanAttachLoopDevices())
            GTEST_SKIP() << "attaching loop devices needs root and /dev/loop-control";
        ToolTest::SetUp();
    }
    kit::LoopDevices loops_;
};

TEST_F(DeviceDiskTest, AFourKiBDeviceIsAddedWithItsOwnSectorSizeAndScansAsOne) {
    std::vector<diskimage::Placed> placed;
    const std::string device = loops_.Attach(StampedImage(4096, &placed), ImagePath("large.img"), 4096);
    ASSERT_FALSE(HasFailure());

    const ToolRun wrong = Tobj({"machine", "add-disk", "--sector-size", "512", device});
    EXPECT_EQ(wrong.code, 1);
    EXPECT_EQ(wrong.err, "tobj: " + device + " has 4096-byte sectors, not 512\n");

    const ToolRun added = Tobj({"machine", "add-disk", device});
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_EQ(added.out, "PhysicalDrive0\n");
    const ToolRun disks = Tobj({"machine", "disks"});
    EXPECT_NE(disks.out.find("0     4096         255             63                 " + device + "\n"),
              std::string::npos)
        << disks.out;

    const ToolRun scan = Tobj({"scan", "--json", "0"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    const Json slot = ParseJson(scan)["slots"][0];
    EXPECT_EQ(slot["link_name"], "on-device");
    EXPECT_EQ(slot["starting_offset"], placed[0].start * 4096);
    EXPECT_EQ(slot["hidden_sectors"], 256);
    EXPECT_EQ(slot["length"], uint64_t{placed[0].sectors} * 4096);

    const ToolRun resolve = Tobj({"resolve", "PhysicalDrive0"});
    ASSERT_EQ(resolve.code, 0) << resolve.err;
    const uint64_t bytes = fs::file_size(ImagePath("large.img"));
    EXPECT_NE(resolve.out.find("block device " + device + ", bytes 0 to " + std::to_string(bytes) +
                               " (" + std::to_string(bytes) + " bytes)"),
              std::string::npos)
        << resolve.out;
}

TEST_F(DeviceDiskTest, ADeviceKeepsThePathItWasGivenAndIsNoDiskTwice) {
    const std::string device = loops_.Attach(StampedImage(512), ImagePath("shared.img"), 512);
    ASSERT_FALSE(HasFailure());
    const std::string by_id = kit::Relink(ImagePath("by-id-shared"), device);
    ASSERT_EQ(AddFileWithTool(by_id, 4), "PhysicalDrive4");
    const ToolRun disks = Tobj({"machine", "disks"});
    EXPECT_NE(disks.out.find(" " + by_id + "\n"), std::string::npos) << disks.out;
    EXPECT_EQ(disks.out.find(device), std::string::npos) << "not the name the link leads to";

    const ToolRun again = Tobj({"machine", "add-disk", device});
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.err,
              "tobj: " + device + " is already PhysicalDrive4 of this node (" + by_id + ")\n");
    EXPECT_EQ(Tobj({"machine", "disks"}).out, disks.out);

    // Opened afresh by the path at each open: the link now leads elsewhere.
    kit::Relink(ImagePath("by-id-shared"),
                loops_.Attach(StampedImage(512), ImagePath("other.img"), 512));
    ASSERT_EQ(Tobj({"name", "--no-notify", "4", "0", "moved"}).code, 0);
    EXPECT_EQ(ParseJson(Tobj({"scan", "--json", "4"}))["slots"][0]["link_name"], "moved");
    EXPECT_EQ(NameInStamp(ImagePath("other.img")), "moved");
    EXPECT_EQ(NameInStamp(ImagePath("shared.img")), "on-device");
}

// A device that cannot be added is refused with the reason, and the node is
// left without it.
TEST_F(DeviceDiskTest, ADeviceThatCannotBeADiskIsNotAdded) {
    // 4 KiB sectors over a file of two sectors and a half.
    diskimage::Image uneven(512, 20);
    const struct {
        const char *label;
        std::string device;
        std::string err;
    } cases[] = {
        {"ReadOnly",
         loops_.Attach(StampedImage(512), ImagePath("ro.img"), 512, testbed::LoopAccess::ReadOnly),
         " is read-only (the kernel refuses writes to it): a disk of the node must be writable"},
        {"PartOfASector", loops_.Attach(uneven, ImagePath("uneven.img"), 4096),
         " holds 10240 bytes, not a whole number of 4096-byte sectors"},
        {"NoMedium", loops_.Attach(diskimage::Image(512, 0), ImagePath("empty.img"), 512),
         " has no medium (0 bytes; a loop device without its file?)"},
    };
    ASSERT_FALSE(HasFailure());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const ToolRun run = Tobj({"machine", "add-disk", c.device});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "tobj: " + c.device + c.err + "\n");
    }
    EXPECT_EQ(Tobj({"machine", "disks"}).out, "no disks\n");
}

// The disk's path, added when it led to a fine device, leads to one that is
// no disk any more: each command says why and writes nothing.
TEST_F(DeviceDiskTest, ACommandOnADeviceThatTurnedBadSaysWhyAndWritesNothing) {
    const std::string fine = loops_.Attach(StampedImage(512), ImagePath("shared.img"), 512);
    const std::string read_only =
        loops_.Attach(StampedImage(512), ImagePath("shared.img"), 512, testbed::LoopAccess::ReadOnly);
    const std::string empty = loops_.Attach(diskimage::Image(512, 0), ImagePath("empty.img"), 512);
    ASSERT_FALSE(HasFailure());
    const std::string disk = kit::Relink(ImagePath("disk"), fine);
    ASSERT_EQ(AddFileWithTool(disk, 0), "PhysicalDrive0");
    const std::vector<uint8_t> before = diskimage::ReadFile(ImagePath("shared.img"));

    const struct {
        const char *label;
        std::string device; // behind the disk's path; empty: the path is gone
        DWORD error;        // of the open; ERROR_SUCCESS: it opens, and only writes fail
        std::string why;
    } cases[] = {
        {"ReadOnly", read_only, ERROR_SUCCESS, disk + " is read-only: nothing was written to it"},
        {"NoMedium", empty, ERROR_NOT_READY,
         disk + " has no medium (0 bytes; a loop device without its file?)"},
        {"PathGone", "", ERROR_FILE_NOT_FOUND, disk + " no longer exists"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.device.empty())
            fs::remove(disk);
        else
            kit::Relink(ImagePath("disk"), c.device);
        const ToolRun named = Tobj({"name", "--no-notify", "0", "0", "renamed"});
        EXPECT_EQ(named.code, 1);
        EXPECT_NE(named.err.find("\ntobj: PhysicalDrive0: " + c.why + "\n"), std::string::npos)
            << named.err;
        EXPECT_EQ(diskimage::ReadFile(ImagePath("shared.img")), before);
        const ToolRun scan = Tobj({"scan", "0"});
        if (c.error == ERROR_SUCCESS) {
            EXPECT_EQ(scan.code, 0) << "a read-only device is read: " << scan.err;
            continue;
        }
        EXPECT_EQ(scan.code, 1);
        EXPECT_EQ(scan.err.rfind("tobj: scan of PhysicalDrive0 failed: the disk cannot be opened (error " +
                                     std::to_string(c.error) + ": " + c.why + ")\n",
                                 0),
                  0u)
            << scan.err;
        EXPECT_EQ(scan.err.find(c.why), scan.err.rfind(c.why)) << "said once: " << scan.err;
    }
}

} // namespace
} // namespace tooltest
