// tobj renumber: disks whose numbers are unusable are rewritten; the tool shows
// what became of each disk with its numbers before and after, and fails with a
// bounded tail of the log's reasons.
#include <gtest/gtest.h>

#include <algorithm>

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
    diskimage::Image image(512, 0);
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
               {"status", "renumbered"},
               {"reason", ""},
               {"before", Numbers({{4, 1}, {8, 1}, {12, 3}})},
               {"after", Numbers({{4, 1}, {8, 2}, {12, 3}})},
               {"kernel", nullptr}},
          Json{{"disk", "PhysicalDrive1"},
               {"disk_number", 1},
               {"status", "numbers kept"},
               {"reason", ""},
               {"before", Numbers({{4, 1}, {8, 2}, {12, 3}})},
               {"after", Numbers({{4, 1}, {8, 2}, {12, 3}})},
               {"kernel", nullptr}}}}};
    EXPECT_EQ(ParseJson(run), expected);
    EXPECT_TRUE(ToolLog().Has("Set drive return true\n")) << ToolLog().Raw();

    const Json scan_after = ParseJson(Tobj({"scan", "--json", dup}));
    EXPECT_EQ(scan_after["slots"][1]["partition_number"], 2);
    EXPECT_EQ(scan_after["slots"][1]["link_name"], "b") << "the stamps survive the rewrite";
}

TEST_F(ToolTest, RenumberTextShowsNumbersBeforeAndAfter) {
    diskimage::Image image(512, 0);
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

// The file-size limit of the process stands in for a disk that refuses writes:
// below it the MBR can be written, the EBRs behind it (from 1 MiB on) cannot,
// so every rewrite fails while reads go on.
const std::vector<std::string> kWritesStopAtOneMegabyte = {
    "/bin/sh", "-c", "trap '' XFSZ; exec prlimit --fsize=1000000 -- \"$@\"", "sh"};

TEST_F(ToolTest, RenumberSaysPerDiskThatARewriteWasRefused) {
    diskimage::Image image(512, 0);
    image.Standard({{}, {}});
    const std::string dup = AddWithTool(image, "dup.img");
    AddWithTool(image, "fine.img");
    // The first disk also needs renumbering: its rewrite in the build fails too.
    ASSERT_EQ(Tobj({"machine", "set-partition-number", dup, "8", "1"}).code, 0);

    const ToolRun run = Tobj({"renumber"}, true, kWritesStopAtOneMegabyte);
    EXPECT_EQ(run.code, 1);
    const std::string refused = "rewrite failed (error 112: a table sector cannot be written)";
    EXPECT_EQ(run.out, "PhysicalDrive0: " + refused + " 4:1 8:1\n" + "PhysicalDrive1: " + refused +
                           " 4:1 8:2\n") << run.err;
    EXPECT_EQ(run.err.rfind("tobj: ResetPartitionInfo gave 0\n", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Set drive return error = 112\n"), std::string::npos) << run.err;

    const Json json = ParseJson(Tobj({"renumber", "--json"}, true, kWritesStopAtOneMegabyte));
    EXPECT_EQ(json["result"], 0);
    EXPECT_EQ(json["disks"][1]["status"], "rewrite failed");
    EXPECT_EQ(json["disks"][1]["reason"], "error 112: a table sector cannot be written");

    // Without the limit the same disks are rewritten.
    EXPECT_EQ(Tobj({"renumber"}).code, 0);
}

// 1,001 logical drives: the last is numbered 1001, beyond the usable numbers,
// whatever the rewrite. Every rewrite logs thousands of lines; the tool shows
// a few of them.
TEST_F(ToolTest, RenumberOfNumbersThatStayUnusableSaysSoWithABoundedTail) {
    diskimage::Image image(512, 0);
    image.Standard(std::vector<diskimage::Logical>(1001, diskimage::Logical{.sectors = 8}), 2048, 1);
    AddWithTool(image, "many.img");

    const ToolRun run = Tobj({"renumber"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out.rfind("PhysicalDrive0: numbers still unusable 4:1 8:2 ", 0), 0u)
        << run.out.substr(0, 200);
    EXPECT_NE(run.out.find(" 4004:1001\n"), std::string::npos);
    EXPECT_EQ(run.out.find("numbers kept"), std::string::npos);

    EXPECT_EQ(run.err.rfind("tobj: ResetPartitionInfo gave 0\n", 0), 0u) << run.err.substr(0, 500);
    const auto lines = std::count(run.err.begin(), run.err.end(), '\n');
    EXPECT_LE(lines, 45) << "a bounded tail, not the log";
    const size_t holds = run.err.find("tobj: the log holds ");
    ASSERT_NE(holds, std::string::npos) << run.err;
    EXPECT_GT(std::stoul(run.err.substr(holds + 20)), 1000u) << run.err.substr(holds, 100);
    EXPECT_NE(run.err.find(" lines of this call; the last 40 follow\n"), std::string::npos);
    EXPECT_NE(run.err.find("\ntobj: log: " + root() + "/bin/tobj.log\n"), std::string::npos);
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
