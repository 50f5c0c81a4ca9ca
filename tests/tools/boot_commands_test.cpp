// tobj machine boot, tobj machine dosdev: what the boot defined, and the whole
// DOS device table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tobjplat/win32/dosdev.h"
#include "tobjplat/win32/registry.h"
#include "tool_test.h"

namespace tooltest {
namespace {

// Runs tobj against a machine with one MBR disk and checks what the boot and dosdev commands
// print, as text and as JSON. SetUp adds the disk only, so a test that needs drive letters must
// run machine boot itself. Tests also change the machine between runs, through reg or
// DefineDosDeviceA, and the next tool run must show the change.
class BootCommands : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        // An ASSERT that fails in the base SetUp only returns from that function, so the failure
        // must be asked for here before the disk is added.
        if (HasFatalFailure())
            return;
        kit::Image image(512, 0);
        // Two logical drives of type 6 and one of type 0x83. The boot gives letters to the first
        // two only, so Partition3 is free for the DOS Devices value below.
        image.Standard({{6, 64}, {6, 64}, {0x83, 64}}, 64, 64);
        image.SetDiskSignature(0x600D);
        AddWithTool(image, "disk.img");
    }
};

TEST_F(BootCommands, BootPrintsWhatItDefinedAndRecordsTheLetters) {
    const ToolRun run = Tobj({"machine", "boot"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "NAME            TARGET                        FROM\n"
                       "PhysicalDrive0  \\Device\\Harddisk0\\Partition0  disk\n"
                       "C:              \\Device\\Harddisk0\\Partition1  drive letter\n"
                       "D:              \\Device\\Harddisk0\\Partition2  drive letter\n"
                       "disk registry (HKLM\\SYSTEM\\Disk Information): written\n");

    // Partition3 got no letter above. A name for it under DOS Devices must be picked up by the
    // next boot.
    ASSERT_EQ(Tobj({"reg", "set", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\DOS Devices",
                    "Db", "\\Device\\Harddisk0\\Partition3"})
                  .code,
              0);
    // The second boot finds the disk registry the first one wrote, hence "kept". The new name
    // comes last, at index 3, behind PhysicalDrive0, C: and D:.
    const auto doc = ParseJson(Tobj({"machine", "boot", "--json"}));
    EXPECT_EQ(doc["disk_registry"], "kept");
    ASSERT_EQ(doc["defined"].size(), 4u);
    EXPECT_EQ(doc["defined"][3], nlohmann::ordered_json::parse(
                                     R"({"name": "Db", "target": "\\Device\\Harddisk0\\Partition3",
                                         "source": "DOS Devices value"})"));
    EXPECT_EQ(doc["notes"].size(), 0u);
}

TEST_F(BootCommands, BootSaysWhenTheDiskRegistryCannotBeRead) {
    // Two bytes stand in the value before any boot has run, so the boot meets a value it cannot
    // parse instead of making its own.
    ASSERT_EQ(Tobj({"reg", "set", "HKLM\\SYSTEM\\Disk", "Information", "--type", "binary", "0102"}).code,
              0);
    const ToolRun run = Tobj({"machine", "boot"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.out.find("disk registry (HKLM\\SYSTEM\\Disk Information): unreadable"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("note: the disk registry value is kept as it is"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("repair or delete HKLM\\SYSTEM\\Disk Information"), std::string::npos)
        << run.err;
    const ToolRun value = Tobj({"reg", "get", "HKLM\\SYSTEM\\Disk", "Information"});
    EXPECT_EQ(value.out, "0102\n") << "the value is left as it was";

    ASSERT_EQ(Tobj({"reg", "delete", "HKLM\\SYSTEM\\Disk", "Information"}).code, 0);
    EXPECT_EQ(Tobj({"machine", "boot"}).code, 0) << "a deleted value is made anew";
}

TEST_F(BootCommands, DosdevShowsEveryTargetOfEveryName) {
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Link", "\\Device\\Harddisk0\\Partition2"));
    // A second definition of a name goes on top of the first and hides it without replacing it, so
    // Partition1 is listed before the older Partition2.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Link", "\\Device\\Harddisk0\\Partition1"));
    const ToolRun text = Tobj({"machine", "dosdev"});
    ASSERT_EQ(text.code, 0) << text.err;
    // No boot ran in this test, so there are no drive letters: PhysicalDrive0 is there from adding
    // the disk.
    EXPECT_EQ(text.out, "NAME            TARGET\n"
                        "PhysicalDrive0  \\Device\\Harddisk0\\Partition0\n"
                        "Link            \\Device\\Harddisk0\\Partition1\n"
                        "Link            \\Device\\Harddisk0\\Partition2\n");
    const auto doc = ParseJson(Tobj({"machine", "dosdev", "--json"}));
    EXPECT_EQ(doc, nlohmann::ordered_json::parse(R"({"devices": [
        {"name": "PhysicalDrive0", "targets": ["\\Device\\Harddisk0\\Partition0"]},
        {"name": "Link", "targets": ["\\Device\\Harddisk0\\Partition1",
                                     "\\Device\\Harddisk0\\Partition2"]}]})"));

    // With the exact match flag a definition goes only if its whole target is equal; without it a
    // prefix would be enough.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION |
                                     DDD_EXACT_MATCH_ON_REMOVE,
                                 "PhysicalDrive0", "\\Device\\Harddisk0\\Partition0"));
    // Each call takes away one definition, so Link needs one call for each target before the name
    // is gone.
    for (const char *target : {"\\Device\\Harddisk0\\Partition1", "\\Device\\Harddisk0\\Partition2"})
        ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION |
                                         DDD_EXACT_MATCH_ON_REMOVE,
                                     "Link", target));
    const ToolRun empty = Tobj({"machine", "dosdev"});
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.out, "no DOS device names\n");
}

} // namespace
} // namespace tooltest
