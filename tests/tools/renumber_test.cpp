// tobj renumber: disks whose numbers are unusable are rewritten; the tool shows
// the numbers before and after, and fails with the log's reason.
#include <gtest/gtest.h>

#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;

Json Numbers(std::initializer_list<std::pair<int, int>> pairs) {
    Json list = Json::array();
    for (const auto &[entry, number] : pairs)
        list.push_back(Json{{"entry", entry}, {"number", number}});
    return list;
}

TEST_F(ToolTest, RenumberRewritesADiskGivenDuplicateNumbers) {
    kit::Image image(512, 0);
    image.Standard({{.stamp = "a"}, {.stamp = "b"}, {}});
    const std::string dup = AddWithTool(image, "dup.img");
    const std::string fine = AddWithTool(image, "fine.img");
    // Both eligible partitions of the first disk report number 1 on this node.
    ASSERT_EQ(Tobj({"machine", "set-partition-number", dup, "8", "1"}).code, 0);
    const Json scan_before = ParseJson(Tobj({"scan", "--json", dup}));
    EXPECT_EQ(scan_before["slots"][1]["partition_number"], 1);

    const ToolRun run = Tobj({"renumber", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Json expected = {
        {"result", 1},
        {"disks",
         {Json{{"disk", "PhysicalDrive0"},
               {"disk_number", 0},
               {"renumbered", true},
               {"before", Numbers({{4, 1}, {8, 1}, {12, 3}})},
               {"after", Numbers({{4, 1}, {8, 2}, {12, 3}})}},
          Json{{"disk", "PhysicalDrive1"},
               {"disk_number", 1},
               {"renumbered", false},
               {"before", Numbers({{4, 1}, {8, 2}, {12, 3}})},
               {"after", Numbers({{4, 1}, {8, 2}, {12, 3}})}}}}};
    EXPECT_EQ(ParseJson(run), expected);
    EXPECT_TRUE(ToolLog().Has("Set drive return true\n")) << ToolLog().Raw();

    const Json scan_after = ParseJson(Tobj({"scan", "--json", dup}));
    EXPECT_EQ(scan_after["slots"][1]["partition_number"], 2);
    EXPECT_EQ(scan_after["slots"][1]["link_name"], "b") << "the stamps survive the rewrite";
}

TEST_F(ToolTest, RenumberTextShowsNumbersBeforeAndAfter) {
    kit::Image image(512, 0);
    image.Standard({{}, {}});
    const std::string disk = AddWithTool(image, "dup.img");
    ASSERT_EQ(Tobj({"machine", "set-partition-number", disk, "4", "0"}).code, 0);
    const ToolRun run = Tobj({"renumber"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "PhysicalDrive0: renumbered 4:0 8:2 -> 4:1 8:2\n"
                       "every disk that holds an eligible partition was rewritten\n");
    const ToolRun again = Tobj({"renumber"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, "PhysicalDrive0: numbers kept 4:1 8:2\n"
                         "every disk that holds an eligible partition was rewritten\n");
}

TEST_F(ToolTest, RenumberWithoutDisksFailsWithTheLogsReason) {
    const ToolRun run = Tobj({"renumber"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("tobj: ResetPartitionInfo gave 0\n", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Error obtaining physical drives\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tobj: log: " + root() + "/bin/tobj.log\n"), std::string::npos) << run.err;
}

} // namespace
} // namespace tooltest
