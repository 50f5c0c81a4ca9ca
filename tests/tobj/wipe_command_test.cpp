// tobj wipe: the disk's start and its eligible stamp sectors zeroed after the
// operator's yes (or --yes); refused unasked without a terminal, for a disk
// that does not qualify, and reported with the log's lines when a write fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "diskimage/image.h"
#include "tool_test.h"

namespace tooltest {
namespace {

constexpr uint64_t kBlock = 2 * 255 * 512; // two cylinders of the default geometry

class WipeToolTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        diskimage::Image image(512, 0);
        placed_ = image.Standard({{.stamp = "db-data"}, {.stamp = "logs"}});
        image.SetDiskSignature(0x5AFE0001u);
        // Data in the partitions, so that the zeros show where they end.
        for (const diskimage::Placed &p : placed_)
            std::fill_n(image.sector(p.start), uint64_t{p.sectors} * 512, 0xA5);
        before_ = image.bytes();
        ASSERT_EQ(AddWithTool(image, "disk.img"), "PhysicalDrive0");
    }
    std::vector<uint8_t> Wiped() const {
        std::vector<uint8_t> bytes = before_;
        for (const uint64_t at : {uint64_t{0}, placed_[0].ebr * 512, placed_[1].ebr * 512})
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kBlock, 0);
        return bytes;
    }
    std::vector<uint8_t> OnDisk() const { return diskimage::ReadFile(ImagePath("disk.img")); }
    // tobj wipe with a terminal on its standard input (util-linux script),
    // `answer` typed at it.
    ToolRun WipeAtTerminal(const std::string &answer) {
        const std::string command = std::string(TOBJ_PATH) + " wipe PhysicalDrive0";
        return RunLimited({"/usr/bin/script", "-qec", command, "/dev/null"}, true, answer);
    }

    std::vector<diskimage::Placed> placed_;
    std::vector<uint8_t> before_;
};

TEST_F(WipeToolTest, YesWipesTheStartAndEveryStampAndNothingElse) {
    const ToolRun run = Tobj({"wipe", "PhysicalDrive0", "--yes"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "wiped PhysicalDrive0: 261120 bytes zeroed at offset 0 and at each "
                       "eligible stamp sector\n");
    EXPECT_NE(run.err.find("\\Device\\Harddisk0\\Partition1 \"db-data\""), std::string::npos)
        << run.err;
    EXPECT_EQ(OnDisk(), Wiped());
    const ToolRun scan = Tobj({"scan", "PhysicalDrive0"});
    EXPECT_EQ(scan.code, 1) << "the disk no longer qualifies: " << scan.out;
}

TEST_F(WipeToolTest, WithoutATerminalItRefusesUnasked) {
    const ToolRun run = TobjWithInput({"wipe", "PhysicalDrive0"}, "yes\n");
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("tobj: refusing to wipe PhysicalDrive0 unasked: standard input is not "
                           "a terminal (give --yes to wipe without asking)\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(OnDisk(), before_);
}

TEST_F(WipeToolTest, AtATerminalOnlyYesWipes) {
    for (const std::string answer : {"no\n", "y\n", "YES\n", ""}) {
        const ToolRun run = WipeAtTerminal(answer);
        EXPECT_NE(run.code, 0) << answer;
        EXPECT_NE(run.out.find("cancelled: nothing was written"), std::string::npos)
            << answer << run.out;
        EXPECT_EQ(OnDisk(), before_) << answer;
    }
    const ToolRun run = WipeAtTerminal("yes\n");
    EXPECT_EQ(run.code, 0) << run.out;
    // The disk's slots as the scan reads them come before the question.
    const size_t slots = run.out.find("PhysicalDrive0 (disk 0), signature 0x5afe0001, 2 slots, 2 eligible");
    EXPECT_NE(slots, std::string::npos) << run.out;
    EXPECT_LT(slots, run.out.find("type yes to go on")) << run.out;
    EXPECT_EQ(OnDisk(), Wiped());
}

TEST_F(WipeToolTest, DiskThatDoesNotQualifyIsRefused) {
    diskimage::Image ntfs(512, 0);
    ntfs.Standard({{.fs = diskimage::FileSystem::Ntfs, .boot_signature = true}});
    AddWithTool(ntfs, "ntfs.img", 1);
    const std::vector<uint8_t> bytes = diskimage::ReadFile(ImagePath("ntfs.img"));
    const ToolRun run = Tobj({"wipe", "PhysicalDrive1", "--yes"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err.rfind("tobj: refusing to wipe PhysicalDrive1: no logical drive is eligible", 0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find("Partition contains a NTFS file system"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tobj: log: " + root() + "/bin/tobj.log\n"), std::string::npos);
    EXPECT_EQ(diskimage::ReadFile(ImagePath("ntfs.img")), bytes);
}

TEST_F(WipeToolTest, ADiskWhosePathIsGoneIsRefusedByItsPath) {
    ASSERT_EQ(std::rename(ImagePath("disk.img").c_str(), ImagePath("moved.img").c_str()), 0);
    const ToolRun run = Tobj({"wipe", "PhysicalDrive0", "--yes"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "tobj: refusing to wipe PhysicalDrive0: cannot use " + ImagePath("disk.img") +
                           ": No such file or directory\n");
    EXPECT_EQ(diskimage::ReadFile(ImagePath("moved.img")), before_);
}

TEST_F(WipeToolTest, ShortWriteIsReportedWithTheLogLine) {
    // A disk smaller than one block: the first write is cut by its end.
    diskimage::Image small(512, 0);
    small.Standard({{.sectors = 64}}, 64, 16);
    AddWithTool(small, "small.img", 2);
    const ToolRun run = Tobj({"wipe", "2", "--yes"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("tobj: DeleteDiskData gave 0: PhysicalDrive2 may be wiped in part\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Error in write of first sector size(261120), write(73728)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("tobj: log: "), std::string::npos);
    EXPECT_EQ(run.out, "");
}

} // namespace
} // namespace tooltest
