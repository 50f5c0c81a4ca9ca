// The per-test node of the kit: a fresh root that the platform layer uses, the
// test program known to it, and disks added through it.
#include <gtest/gtest-spi.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "kit/machine_test.h"
#include "tobjplat/node/machine.h"

namespace {

namespace fs = std::filesystem;

class MachineFixture : public kit::MachineTest {};

TEST_F(MachineFixture, GivesEachTestAFreshRootNamedByTobjMachine) {
    ASSERT_NE(std::getenv("TOBJ_MACHINE"), nullptr);
    EXPECT_EQ(root(), std::getenv("TOBJ_MACHINE"));
    EXPECT_TRUE(fs::is_directory(root()));
    EXPECT_TRUE(fs::exists(root() + "/machine.db"));
    // The link in bin/ carries ".exe" after the program's real name, while its target is the plain
    // path of the running executable.
    const std::string program = fs::read_symlink("/proc/self/exe").filename().string();
    const fs::path link = root() + "/bin/" + program + ".exe";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::read_symlink("/proc/self/exe"));
    std::vector<tobjplat::DiskConfig> disks;
    ASSERT_EQ(tobjplat::MachineListDisks(&disks), ERROR_SUCCESS);
    EXPECT_TRUE(disks.empty()) << "a fresh node has no disk";
}

TEST_F(MachineFixture, LogLiesWhereThePlatformNamesTheProgram) {
    char path[MAX_PATH];
    // The length leaves out the terminating null. It must exceed 4 before the last four characters
    // can be cut off, or the subtraction below would wrap around.
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(length, 4u);
    const std::string module(path, length);
    ASSERT_EQ(module.substr(module.size() - 4), ".exe");
    // Log() builds its path from the root and /proc/self/exe, the platform from its own module
    // name. Both must agree: <root>/bin/<program>.exe becomes <root>/bin/<program>.log.
    EXPECT_EQ(Log().path(), module.substr(0, module.size() - 4) + ".log");
    EXPECT_EQ(fs::path(Log().path()).parent_path(), fs::path(root()) / "bin");
}

TEST_F(MachineFixture, AddDiskSavesTheImageAndRegistersIt) {
    kit::Image image(512, 0);
    image.Standard({{.stamp = "one"}});
    // Without a number each disk gets the lowest free one, 0 and then 1. The third asks for 7, so
    // the numbers need not be contiguous.
    EXPECT_EQ(AddDisk(image, "a.img"), 0);
    EXPECT_EQ(AddDisk(image, "b.img"), 1);
    kit::Image large(4096, 0);
    large.Standard({{.sectors = 256}}, 256, 8);
    EXPECT_EQ(AddDisk(large, "c.img", 7), 7);

    EXPECT_EQ(kit::ReadFile(ImagePath("a.img")), image.bytes());
    std::vector<tobjplat::DiskConfig> disks;
    ASSERT_EQ(tobjplat::MachineListDisks(&disks), ERROR_SUCCESS);
    ASSERT_EQ(disks.size(), 3u);
    // Index 2 is the position in the list, not the disk number: the three disks are 0, 1 and 7.
    EXPECT_EQ(disks[2].number, 7);
    EXPECT_EQ(fs::path(disks[2].path), fs::path(ImagePath("c.img")));
    EXPECT_EQ(disks[2].sector_size, 4096u);

    char target[256];
    // Gives the number of characters stored, or 0 on failure, so the target is compared only after
    // a successful call.
    ASSERT_GT(QueryDosDeviceA("PhysicalDrive7", target, sizeof target), 0u);
    EXPECT_STREQ(target, "\\Device\\Harddisk7\\Partition0");
}

TEST_F(MachineFixture, AddDiskOnATakenNumberFailsTheTest) {
    kit::Image image(512, 0);
    image.Standard({{}});
    ASSERT_EQ(AddDisk(image, "a.img", 3), 3);
    // Starts at a valid disk number, so the -1 below can only come from the failed call.
    int number = 0;
    EXPECT_NONFATAL_FAILURE(number = AddDisk(image, "b.img", 3), "MachineAddDisk");
    EXPECT_EQ(number, -1);
}

} // namespace
