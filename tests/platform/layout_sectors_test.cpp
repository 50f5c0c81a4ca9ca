// The sectors a layout request read are handed to the reads behind it on the
// same handle, once each, without reading the disk again; a write through the
// handle, a fresh layout read and a fresh open all read the disk anew, so that
// another host's write to an EBR is seen. On image files and, as root, on loop
// devices read with O_DIRECT.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk_access.h"
#include "kit/loop_device.h"
#include "kit/machine_test.h"
#include "testing/fault.h"
#include "tobjplat/win32/files.h"

namespace {

namespace fault = tobjplat::fault;
using fault::Fn;
using plat_test::DriveLayout;
using plat_test::OpenDisk;

// What the disk under test is: the saved image file itself, or a loop device attached to that
// image.
enum class Backing { File, LoopDevice };

// Every test starts from a newly built disk with three logical drives. path_ names the image file
// under both backings, so a test can look at or change the bytes without going through a handle.
class LayoutSectors : public kit::MachineTest, public ::testing::WithParamInterface<Backing> {
protected:
    void SetUp() override {
        // The skip returns from SetUp, so no image is built and no device attached.
        if (GetParam() == Backing::LoopDevice && !kit::CanAttachLoopDevices())
            GTEST_SKIP() << "attaching loop devices needs root and /dev/loop-control";
        kit::MachineTest::SetUp();
        placed_ = image_.Standard({{.stamp = "alpha"}, {}, {.stamp = "gamma"}});
        path_ = ImagePath("shared.img");
        if (GetParam() == Backing::File) {
            ASSERT_TRUE(image_.Save(path_));
            disk_ = AddDiskFile(path_);
        } else {
            const std::string device = loops_.Attach(image_, path_);
            // Attach hands back only a string, so a failure it recorded has to be checked here,
            // before the string is used as a device path.
            ASSERT_FALSE(HasFailure());
            disk_ = AddDiskFile(kit::Relink(ImagePath("disk"), device));
        }
    }

    // Disk reads made by `step`.
    template <typename Step> unsigned DiskReads(Step step) {
        // The counter keeps running, so only the difference leaves out reads made by opening the
        // disk or by earlier steps.
        const unsigned before = fault::Calls(Fn::DiskRead);
        step();
        return fault::Calls(Fn::DiskRead) - before;
    }

    // Sector `lba` read through `h`; empty when the read fails.
    std::vector<uint8_t> ReadSector(HANDLE h, uint64_t lba) {
        std::vector<uint8_t> sector(512);
        // The byte offset is passed in two halves: sector 8388608 starts at 2^32, which gives high
        // 1 and low 0.
        LONG high = static_cast<LONG>((lba * 512) >> 32);
        DWORD moved = 0;
        // The low half is a multiple of 512, so a successful seek can't return 0xFFFFFFFF, the
        // failure value, and GetLastError needn't be asked.
        if (SetFilePointer(h, static_cast<LONG>(lba * 512), &high, FILE_BEGIN) ==
                INVALID_SET_FILE_POINTER ||
            !ReadFile(h, sector.data(), 512, &moved, nullptr) || moved != 512)
            return {};
        return sector;
    }

    void Layout(HANDLE h, DWORD buffer = 131072) {
        DriveLayout layout;
        DWORD error = 0;
        EXPECT_TRUE(plat_test::GetLayout(h, &layout, &error, buffer)) << "error " << error;
    }

    // Reads by path instead of through the handle, which gives a reference that sectors kept on
    // the handle can't affect.
    std::vector<uint8_t> OnDisk(uint64_t lba) { return kit::ReadSector(path_, 512, lba); }

    kit::Image image_{512, 0};
    std::vector<kit::Placed> placed_;
    std::string path_;
    int disk_ = -1;
    kit::LoopDevices loops_;
};

TEST_P(LayoutSectors, EachEbrIsReadOncePerLayoutRequest) {
    const HANDLE h = OpenDisk(disk_);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The MBR and the three EBRs.
    EXPECT_EQ(DiskReads([&] { Layout(h); }), 1 + placed_.size());
    for (const kit::Placed &p : placed_) {
        SCOPED_TRACE("EBR at " + std::to_string(p.ebr));
        std::vector<uint8_t> got;
        EXPECT_EQ(DiskReads([&] { got = ReadSector(h, p.ebr); }), 0u) << "served as read";
        EXPECT_EQ(got, OnDisk(p.ebr));
        // The read above used up the kept copy, so this one has to go to the disk.
        EXPECT_EQ(DiskReads([&] { got = ReadSector(h, p.ebr); }), 1u) << "handed out once";
        EXPECT_EQ(got, OnDisk(p.ebr));
    }
    // The layout request never read this sector, so there is no copy to hand out.
    EXPECT_EQ(DiskReads([&] { ReadSector(h, placed_[0].start); }), 1u) << "a drive's sector";
    EXPECT_EQ(kit::StampName(ReadSector(h, placed_[2].ebr)), "gamma");
    CloseHandle(h);
}

TEST_P(LayoutSectors, ALayoutAnsweredTooSmallKeepsItsSectorsForTheNextRequest) {
    const HANDLE h = OpenDisk(disk_);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DriveLayout layout;
    DWORD error = 0;
    // Four tables of four entries need 8 + 16 * 32 = 520 bytes, so 64 is too small.
    EXPECT_FALSE(plat_test::GetLayout(h, &layout, &error, 64));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The refused request had already read the tables; this one is answered from them and still
    // leaves the EBR for the read below.
    EXPECT_EQ(DiskReads([&] { Layout(h); }), 0u);
    EXPECT_EQ(DiskReads([&] { ReadSector(h, placed_[1].ebr); }), 0u);
    CloseHandle(h);
}

TEST_P(LayoutSectors, AWriteThroughTheHandleDropsThem) {
    const HANDLE h = OpenDisk(disk_);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Layout(h);
    // A drive's first sector, well away from every EBR.
    std::vector<uint8_t> zeros(512, 0);
    DWORD moved = 0;
    LONG high = 0;
    ASSERT_NE(SetFilePointer(h, static_cast<LONG>(placed_[1].start * 512), &high, FILE_BEGIN),
              INVALID_SET_FILE_POINTER);
    ASSERT_TRUE(WriteFile(h, zeros.data(), 512, &moved, nullptr));
    // The write touched none of these sectors, yet every kept copy must be gone.
    for (const kit::Placed &p : placed_)
        EXPECT_EQ(DiskReads([&] { ReadSector(h, p.ebr); }), 1u) << "EBR at " << p.ebr;
    CloseHandle(h);
}

TEST_P(LayoutSectors, AnotherHostsWriteToAnEbrIsSeenByTheNextLayoutRequestAndOpen) {
    const HANDLE kept = OpenDisk(disk_);
    ASSERT_NE(kept, INVALID_HANDLE_VALUE);
    Layout(kept);
    EXPECT_EQ(kit::StampName(ReadSector(kept, placed_[0].ebr)), "alpha");

    // Another process rewrites the first stamp, as another node would.
    image_.SetStamp(placed_[0].ebr, "renamed");
    // The child inherits image_ with the new stamp and saves that one sector to the image file,
    // bypassing the parent's handles. It leaves through _exit so that the parent's exit handlers
    // and buffered output don't run a second time.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(image_.SaveSector(path_, placed_[0].ebr) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Waiting for a clean exit guarantees that the new stamp is written before the reads below.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Opened while the other handle still holds sectors from its own layout request, which must
    // not reach this one.
    const HANDLE fresh = OpenDisk(disk_);
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    Layout(fresh);
    EXPECT_EQ(kit::StampName(ReadSector(fresh, placed_[0].ebr)), "renamed") << "a fresh open";
    CloseHandle(fresh);
    // The earlier request on this handle succeeded, so unlike a retry after a too small buffer,
    // this one must fetch the tables again.
    Layout(kept);
    EXPECT_EQ(kit::StampName(ReadSector(kept, placed_[0].ebr)), "renamed")
        << "a layout request on a handle kept open";
    CloseHandle(kept);
}

INSTANTIATE_TEST_SUITE_P(Backings, LayoutSectors,
                         ::testing::Values(Backing::File, Backing::LoopDevice),
                         [](const auto &info) {
                             // The name becomes part of the test's name, where gtest takes only
                             // letters, digits and underscores.
                             return info.param == Backing::File ? "ImageFile" : "LoopDevice";
                         });

} // namespace
