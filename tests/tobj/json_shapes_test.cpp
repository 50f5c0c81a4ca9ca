// --json of the commands that print what they did: one JSON object each (a
// line per event for watch), with the keys in their documented order and the
// values of what was done. Each case runs on a fresh node with one disk of
// three raw logical drives of type 6, booted (drive letters C: to E:), "db"
// and "spare" stamped on the second and third.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "diskimage/image.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;

// One row of the table below: a command line, the exact keys of its answer and a check of the
// values. The label becomes the test's name, so each must be unique and made of letters, digits or
// underscores.
struct JsonCase {
    std::string label;
    std::vector<std::string> args; // "{root}" stands for the node's root
    std::vector<std::string> keys; // the object's keys, in order
    // The object is const, so operator[] cannot add a key that is missing: a check may read only
    // keys the command prints. An ASSERT in it leaves the check alone, not the test.
    std::function<void(const Json &)> check;
};

class JsonShapes : public ToolTest, public ::testing::WithParamInterface<JsonCase> {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        diskimage::Image image(512, 0);
        image.Standard({{}, {.stamp = "db"}, {.stamp = "spare"}});
        // The rows name PhysicalDrive0 in their arguments, so the image has to get that number.
        ASSERT_EQ(AddWithTool(image, "disk0.img"), "PhysicalDrive0");
        // The boot assigns the drive letters that the RemoveLinks and DropLetters rows expect to
        // see removed.
        ASSERT_EQ(Tobj({"machine", "boot"}).code, 0);
    }
};

TEST_P(JsonShapes, PrintsOneObjectOfWhatWasDone) {
    // A copy, because the parameter is const and shared. The rows are built before any node
    // exists, so the root can be filled in only now.
    std::vector<std::string> args = GetParam().args;
    // Replaces the first "{root}" of each argument, 6 characters long: "{root}/new.img" becomes
    // the node's root followed by "/new.img".
    for (std::string &arg : args)
        if (const size_t at = arg.find("{root}"); at != std::string::npos)
            arg.replace(at, 6, root());
    const ToolRun run = Tobj(args);
    ASSERT_EQ(run.code, 0) << run.err;
    const Json doc = ParseJson(run);
    ASSERT_TRUE(doc.is_object()) << run.out;
    // ordered_json keeps the keys as they were printed, so comparing the two lists checks their
    // order too. The plain json type would sort them and hide a change.
    std::vector<std::string> keys;
    for (const auto &item : doc.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, GetParam().keys) << run.out;
    GetParam().check(doc);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, JsonShapes,
    ::testing::Values(
        JsonCase{"MachineDisks", {"machine", "disks", "--json"}, {"disks"},
                 [](const Json &doc) {
                     ASSERT_EQ(doc["disks"].size(), 1u);
                     EXPECT_EQ(doc["disks"][0]["disk"], "PhysicalDrive0");
                     EXPECT_EQ(doc["disks"][0]["sector_size"], 512);
                     EXPECT_EQ(doc["disks"][0]["tracks_per_cylinder"], 255);
                     EXPECT_NE(doc["disks"][0]["path"].get<std::string>().find("disk0.img"),
                               std::string::npos);
                 }},
        JsonCase{"DiskCreate",
                 {"disk", "create", "{root}/new.img", "--size", "16M", "--logical", "2:2M", "--json"},
                 {"target", "device", "sector_size", "size", "drives", "forced", "kernel"},
                 [](const Json &doc) {
                     // Sizes are binary: 16M is 16 << 20, or 16777216 bytes.
                     EXPECT_EQ(doc["size"], 16u << 20);
                     // "2:2M" asks for two drives of 2 MiB each, so the second one is slot 1 with
                     // a length of 2097152 bytes.
                     ASSERT_EQ(doc["drives"].size(), 2u);
                     EXPECT_EQ(doc["drives"][1]["slot"], 1);
                     EXPECT_EQ(doc["drives"][1]["length"], 2u << 20);
                     // JSON values have no subtraction, so both offsets are read as 64-bit numbers
                     // first. The expected gap is 1048576 bytes, which is 2048 sectors of 512.
                     EXPECT_EQ(doc["drives"][0]["offset"].get<uint64_t>() -
                                   doc["drives"][0]["ebr_offset"].get<uint64_t>(),
                               1u << 20)
                         << "each drive 1 MiB behind its EBR";
                     EXPECT_TRUE(doc["kernel"].is_null()) << "an image is no block device";
                 }},
        JsonCase{"ClusterInit", {"cluster", "init", "{root}/cluster", "--json"}, {"dir", "made"},
                 [](const Json &doc) { EXPECT_EQ(doc["made"], true); }},
        JsonCase{"Name", {"name", "--no-notify", "PhysicalDrive0", "2", "new name", "--json"},
                 {"disk", "disk_number", "slot", "device_path", "old_name", "new_name", "link_defined",
                  "notified"},
                 [](const Json &doc) {
                     // Slot 2 is the third drive, the one stamped "spare", and so Partition3.
                     EXPECT_EQ(doc["slot"], 2);
                     EXPECT_EQ(doc["device_path"], "\\Device\\Harddisk0\\Partition3");
                     EXPECT_EQ(doc["old_name"], "spare");
                     EXPECT_EQ(doc["new_name"], "new name");
                     EXPECT_EQ(doc["link_defined"], true);
                     // With --no-notify the key stays in the object but holds null, so the list of
                     // keys is the same whether or not others are told.
                     EXPECT_TRUE(doc["notified"].is_null());
                 }},
        JsonCase{"Unname", {"unname", "PhysicalDrive0", "1", "--json"},
                 {"disk", "disk_number", "slot", "device_path", "old_name", "new_name", "link_defined",
                  "notified"},
                 [](const Json &doc) {
                     // Slot 1 is the second drive, which SetUp stamped "db".
                     EXPECT_EQ(doc["old_name"], "db");
                     EXPECT_EQ(doc["new_name"], "");
                 }},
        JsonCase{"RemoveLinks", {"remove-links", "PhysicalDrive0", "--json"},
                 {"disk", "removed", "deleted_values", "left", "values_left"},
                 [](const Json &doc) {
                     // Each entry is flattened to "name -> target", so one comparison covers
                     // names, targets and order, and a failure prints the whole list.
                     std::vector<std::string> removed;
                     for (const Json &m : doc["removed"])
                         removed.push_back(m["name"].get<std::string>() + " -> " +
                                           m["target"].get<std::string>());
                     EXPECT_EQ(removed, (std::vector<std::string>{"C: -> \\Device\\Harddisk0\\Partition1",
                                                                  "D: -> \\Device\\Harddisk0\\Partition2",
                                                                  "E: -> \\Device\\Harddisk0\\Partition3"}));
                     // An empty array, not null: a default-made Json would be null and would not
                     // compare equal.
                     EXPECT_EQ(doc["left"], Json::array());
                 }},
        JsonCase{"DropLetters", {"drop-letters", "PhysicalDrive0", "--json"}, {"disk", "removed", "left"},
                 [](const Json &doc) {
                     ASSERT_EQ(doc["removed"].size(), 3u) << "C:, D: and E: of the boot";
                     // The raw string runs over two lines, which JSON allows between tokens. The
                     // doubled backslashes are JSON escapes and stand for one each.
                     EXPECT_EQ(doc["removed"][2], Json::parse(R"({"name": "E:",
                         "target": "\\Device\\Harddisk0\\Partition3"})"));
                     EXPECT_EQ(doc["left"], Json::array());
                 }},
        JsonCase{"Wipe", {"wipe", "PhysicalDrive0", "--yes", "--json"},
                 {"disk", "disk_number", "bytes_zeroed", "zeroed_at", "kernel"},
                 [](const Json &doc) {
                     EXPECT_EQ(doc["bytes_zeroed"], 2 * 255 * 512);
                     // Four places for three drives: the first drive counts as well, though it
                     // carries no name.
                     ASSERT_EQ(doc["zeroed_at"].size(), 4u) << "the table and three stamps";
                     EXPECT_EQ(doc["zeroed_at"][0], 0);
                 }},
        JsonCase{"Watch", {"watch", "--count", "1", "--interval", "0.01", "--json"},
                 {"event", "disks", "eligible_partitions"},
                 [](const Json &doc) {
                     // With --count 1 the watch ends after its opening event, so the output is a
                     // single object that can be parsed as a whole.
                     EXPECT_EQ(doc["event"], "watching");
                     // All three drives are eligible, the one without a name included.
                     EXPECT_EQ(doc["eligible_partitions"], 3);
                 }}),
    [](const ::testing::TestParamInfo<JsonCase> &info) { return info.param.label; });

// Where a question would stand on standard output in front of the JSON, --json
// needs --yes.
TEST_F(ToolTest, JsonOfAQuestioningCommandNeedsYes) {
    // The first list spells out its type so that the loop can deduce the element type; the second
    // is then converted to it. No disk is added in this test, so the refusal has to come from the
    // command line alone, before PhysicalDrive0 is looked for.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"wipe", "PhysicalDrive0", "--json"},
          {"disk", "create", "--device", "/dev/null", "--logical", "1:1M", "--json"}}) {
        const ToolRun run = Tobj(args);
        EXPECT_EQ(run.code, 2) << args[0] << ": " << run.err;
        EXPECT_NE(run.err.find("--yes"), std::string::npos) << run.err;
        // Nothing may reach standard output, neither the question nor a part of an object, or a
        // reader of the JSON would choke on it.
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
} // namespace tooltest
