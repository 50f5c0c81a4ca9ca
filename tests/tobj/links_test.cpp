// tobj links: every DOS device name with a hard-disk target, its kind and its
// hard-disk targets in the table's order, as JSON and as text.
#include <gtest/gtest.h>

#include <windows.h>

#include "diskimage/image.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;

// Defines names straight in the DOS device table, so a test can give a name targets that no disk
// of the node has.
class LinksToolTest : public ToolTest {
protected:
    // Pushes `targets` from the last to the first, so that the name lists them
    // in the order given.
    void Define(const std::string &name, const std::vector<std::string> &targets) {
        // DefineDosDevice puts the newest target in front of the older ones. For the targets A, B
        // this pushes B and then A, and the name lists A, B.
        for (auto t = targets.rbegin(); t != targets.rend(); ++t)
            ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, name.c_str(), t->c_str()))
                << name << ": " << GetLastError();
    }
};

TEST_F(LinksToolTest, ListsEveryNameWithItsHarddiskTargetsInOrder) {
    diskimage::Image image(512, 0);
    image.Standard({{}});
    ASSERT_EQ(AddWithTool(image, "disk0.img"), "PhysicalDrive0");
    Define("C:", {"\\Device\\Harddisk0\\Partition1"});
    // Has no hard-disk target, so the name must be missing from both outputs.
    Define("FLOPPY", {"\\Device\\Floppy0"});
    // The floppy in the middle must be dropped without losing the target behind it. The last
    // target is in capitals: it is matched regardless of letter case but shown as it was defined.
    // Harddisk1 does not exist on this node, so the target's text decides, not the disk.
    Define("db-data", {"\\Device\\Harddisk1\\Partition2", "\\Device\\Floppy0", "\\DEVICE\\HARDDISK0\\PARTITION5"});

    const ToolRun run = Tobj({"links", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    // PhysicalDrive0 was not defined by this test; it came with the added disk. Objects are
    // compared with their keys in order.
    EXPECT_EQ(ParseJson(run), Json::parse(R"({"links": [
        {"name": "PhysicalDrive0", "drive_letter": false, "targets": ["\\Device\\Harddisk0\\Partition0"]},
        {"name": "C:", "drive_letter": true, "targets": ["\\Device\\Harddisk0\\Partition1"]},
        {"name": "db-data", "drive_letter": false,
         "targets": ["\\Device\\Harddisk1\\Partition2", "\\DEVICE\\HARDDISK0\\PARTITION5"]}]})"));

    const ToolRun text = Tobj({"links"});
    ASSERT_EQ(text.code, 0) << text.err;
    // A further target gets a line of its own with the name and letter columns left blank.
    EXPECT_EQ(text.out, "NAME            LETTER  TARGET\n"
                        "PhysicalDrive0  no      \\Device\\Harddisk0\\Partition0\n"
                        "C:              yes     \\Device\\Harddisk0\\Partition1\n"
                        "db-data         no      \\Device\\Harddisk1\\Partition2\n"
                        "                        \\DEVICE\\HARDDISK0\\PARTITION5\n");
}

TEST_F(LinksToolTest, ControlBytesOfNamesAndTargetsAreShownEscapedInText) {
    // The hex escape ends at "[", which is no hex digit, so the name holds the single byte 1b
    // followed by "[2J". Printed raw, it would be obeyed by a terminal, and the line break would
    // split the row.
    Define("bad\x1b[2J\n", {"\\Device\\Harddisk0\\Partition1\t\x7f"});
    const ToolRun text = Tobj({"links"});
    ASSERT_EQ(text.code, 0) << text.err;
    // Columns are measured on the escaped text: the name takes 14 characters as shown, and two
    // spaces follow.
    EXPECT_EQ(text.out, "NAME            LETTER  TARGET\n"
                        "bad\\x1b[2J\\x0a  no      \\Device\\Harddisk0\\Partition1\\x09\\x7f\n");

    const ToolRun json = Tobj({"links", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const Json doc = ParseJson(json);
    EXPECT_EQ(doc["links"][0]["name"], "bad\x1b[2J\n") << "JSON carries the bytes as they are";
    EXPECT_EQ(doc["links"][0]["targets"][0], "\\Device\\Harddisk0\\Partition1\t\x7f");
}

TEST_F(LinksToolTest, WithoutAHarddiskTargetSaysSoAndSucceeds) {
    // No disk is added here, so there is no PhysicalDrive0 either and the list is really empty.
    Define("FLOPPY", {"\\Device\\Floppy0"});
    const ToolRun json = Tobj({"links", "--json"});
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(ParseJson(json), Json::parse(R"({"links": []})"));
    const ToolRun text = Tobj({"links"});
    EXPECT_EQ(text.code, 0) << text.err;
    // An empty result is a sentence in the text form, not a lone table heading, while the JSON
    // keeps its usual shape with an empty list.
    EXPECT_EQ(text.out, "no DOS device name points at a hard disk\n");
}

} // namespace
} // namespace tooltest
