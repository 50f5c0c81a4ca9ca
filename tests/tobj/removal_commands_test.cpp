// tobj remove-links and tobj drop-letters: the names of one disk's eligible
// partitions taken away, each removal shown, the other disks' names kept, and
// every refusal said in one line.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "diskimage/image.h"
#include "kit/dos_table.h"
#include "tool_test.h"

namespace tooltest {
namespace {

// Registry values under this key pair a DOS device name with its target, apart from the live names
// that DefineDosDeviceA makes. Remove-links has to clear both kinds, so SetDosDevice and
// HasDosDevice share this path.
constexpr char kDosDevicesKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\DOS Devices";
const std::string kP1 = "\\Device\\Harddisk0\\Partition1";
const std::string kP2 = "\\Device\\Harddisk0\\Partition2";
// A target on a disk the fixture does not add. DDD_RAW_TARGET_PATH stores the text as given, so
// names can still point there and show that another disk's names are kept.
const std::string kOther = "\\Device\\Harddisk1\\Partition1";

// Starts each test with one disk of two eligible partitions and no name pointing at them. The
// tests then plant live names and registry values themselves and read them back after the tool has
// run.
class RemovalToolTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        diskimage::Image image(512, 0);
        image.Standard({{.stamp = "db-data"}, {}});
        image.SetDiskSignature(0x0D15C0DEu);
        // The targets above spell out Harddisk0, so the disk has to become number 0. A failed
        // ASSERT here keeps the test body from running.
        ASSERT_EQ(AddWithTool(image, "disk.img"), "PhysicalDrive0");
    }
    static void Define(const std::string &name, const std::string &target) {
        ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, name.c_str(), target.c_str())) << name;
    }
    static std::vector<std::string> Targets(const std::string &name) {
        return kit::DosTargets(name);
    }
    // Creates the key if it is not there yet, otherwise opens it, so several values can be planted
    // one after another.
    static void SetDosDevice(const std::string &name, const std::string &target) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDosDevicesKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // REG_SZ data counts its terminating null: the 28 characters of kOther are stored as 29
        // bytes. EXPECT rather than ASSERT lets a failure still reach RegCloseKey.
        EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE *>(target.c_str()),
                                 static_cast<DWORD>(target.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // A key that cannot be opened also counts as "no value", so a false result alone does not show
    // that the key survived. The null buffers ask just whether the value exists.
    static bool HasDosDevice(const std::string &name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDosDevicesKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return false;
        const bool has = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
                         ERROR_SUCCESS;
        RegCloseKey(key);
        return has;
    }
};

TEST_F(RemovalToolTest, RemoveLinksTakesEveryNameOfTheDiskAndShowsEach) {
    Define("db-data", kP1);
    Define("f:", kP1);
    Define("spool", kP2);
    Define("keep", kOther);
    // The target differs from kP1 in case alone, so this value goes only if targets are compared
    // without regard to case. The expected output repeats the target as it was stored.
    SetDosDevice("DB", "\\DEVICE\\HARDDISK0\\PARTITION1");
    SetDosDevice("KEEP", kOther);

    const ToolRun run = Tobj({"remove-links", "PhysicalDrive0"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "removed db-data -> \\Device\\Harddisk0\\Partition1\n"
                       "removed f: -> \\Device\\Harddisk0\\Partition1\n"
                       "removed spool -> \\Device\\Harddisk0\\Partition2\n"
                       "deleted registry value DB -> \\DEVICE\\HARDDISK0\\PARTITION1\n");
    for (const char *gone : {"db-data", "f:", "spool"})
        EXPECT_EQ(Targets(gone), std::vector<std::string>{}) << gone;
    EXPECT_EQ(Targets("keep"), std::vector<std::string>{kOther});
    EXPECT_FALSE(HasDosDevice("DB"));
    // Also shows that the value was deleted by itself and not together with its key.
    EXPECT_TRUE(HasDosDevice("KEEP"));
}

// Both names belong to the same disk; the partition number alone decides, so the name on partition
// 1 stays.
TEST_F(RemovalToolTest, PendingOnlyTakesTheNamesOfTheGivenPartitionsOnly) {
    Define("db-data", kP1);
    Define("spool", kP2);
    const ToolRun run = Tobj({"remove-links", "0", "--pending-only", "--partition", "2"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "removed spool -> \\Device\\Harddisk0\\Partition2\n");
    EXPECT_EQ(Targets("db-data"), std::vector<std::string>{kP1});
    EXPECT_EQ(Targets("spool"), std::vector<std::string>{});
}

// The planted name points at another disk, so there are names, but none that match. Both commands
// treat this as success with a message on standard output.
TEST_F(RemovalToolTest, NothingToRemoveIsSaidAndSucceeds) {
    Define("keep", kOther);
    const ToolRun run = Tobj({"remove-links", "PhysicalDrive0"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "no name points at the eligible partitions of PhysicalDrive0\n");
    const ToolRun letters = Tobj({"drop-letters", "PhysicalDrive0"});
    EXPECT_EQ(letters.code, 0) << letters.err;
    EXPECT_EQ(letters.out, "no drive letter points at the eligible partitions of PhysicalDrive0\n");
}

// Letters count in either case (C: and z:). db-data shares partition 1 with C: and stays because
// it is no letter, while d: stays because its target is on another disk.
TEST_F(RemovalToolTest, DropLettersTakesOnlyTheLetters) {
    Define("db-data", kP1);
    Define("C:", kP1);
    Define("z:", kP2);
    Define("d:", kOther);
    const ToolRun run = Tobj({"drop-letters", "PhysicalDrive0"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "removed C: -> \\Device\\Harddisk0\\Partition1\n"
                       "removed z: -> \\Device\\Harddisk0\\Partition2\n");
    EXPECT_EQ(Targets("db-data"), std::vector<std::string>{kP1});
    EXPECT_EQ(Targets("d:"), std::vector<std::string>{kOther});
}

struct RemovalRefusalCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and made of
    // letters, digits or underscores.
    const char *name;
    std::vector<std::string> args;
    // In these rows 2 stands for arguments that are rejected and 1 for a disk the command cannot
    // work on.
    int code;
    const char *line; // the start of the one line on standard error
};

class RemovalRefusal : public RemovalToolTest,
                       public ::testing::WithParamInterface<RemovalRefusalCase> {};

TEST_P(RemovalRefusal, SaysWhyInOneLine) {
    // Disk 1: a disk without an eligible partition.
    diskimage::Image plain(512, 0);
    // The NTFS volume keeps the partition from being eligible, so the rows for PhysicalDrive1
    // reach a disk that opens but offers nothing to remove.
    plain.Standard({{.fs = diskimage::FileSystem::Ntfs, .boot_signature = true}});
    AddWithTool(plain, "ntfs.img", 1);
    // Planted on disk 0 for every row, so the last check can tell a refusal from a partial
    // removal.
    Define("db-data", kP1);
    const ToolRun run = Tobj(GetParam().args);
    EXPECT_EQ(run.code, GetParam().code) << run.out << run.err;
    // rfind with position 0 matches at the very start or not at all, so nothing may come before
    // the expected line.
    EXPECT_EQ(run.err.rfind(GetParam().line, 0), 0u) << run.err;
    if (GetParam().code == 1) {
        EXPECT_NE(run.err.find("tobj: log: " + root() + "/bin/tobj.log\n"), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Targets("db-data"), std::vector<std::string>{kP1}) << "nothing is removed";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RemovalRefusal,
    ::testing::Values(
        RemovalRefusalCase{"DiskWithoutEligiblePartition", {"remove-links", "PhysicalDrive1"}, 1,
                "tobj: cannot take names from PhysicalDrive1: no logical drive is eligible"},
        RemovalRefusalCase{"LettersOfDiskWithoutEligiblePartition", {"drop-letters", "1"}, 1,
                "tobj: cannot take names from PhysicalDrive1: no logical drive is eligible"},
        RemovalRefusalCase{"DiskNotThere", {"remove-links", "PhysicalDrive7"}, 1,
                "tobj: cannot take names from PhysicalDrive7: the disk cannot be opened"},
        RemovalRefusalCase{"PartitionNotEligible", {"remove-links", "0", "--pending-only", "--partition", "9"},
                2, "tobj: partition 9 is no eligible partition of PhysicalDrive0"},
        RemovalRefusalCase{"PendingWithoutPartition", {"remove-links", "0", "--pending-only"}, 2,
                "--pending-only requires --partition"},
        RemovalRefusalCase{"PartitionWithoutPending", {"remove-links", "0", "--partition", "1"}, 2,
                "--partition requires --pending-only"},
        RemovalRefusalCase{"NotADisk", {"drop-letters", "Harddisk0"}, 2, "disk: not a disk: Harddisk0"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tooltest
