// The command line: help everywhere, usage errors with exit 2 and a message.
#include <gtest/gtest.h>

#include <cctype>

#include "tool_test.h"

namespace tooltest {
namespace {

struct UsageCase {
    std::vector<std::string> args;
    int code;
    const char *says; // expected in stdout for help (0), in stderr for errors
};

class Usage : public ToolTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, ExitsWithTheConventionalCodeAndSaysWhy) {
    const UsageCase &c = GetParam();
    const ToolRun run = Tobj(c.args);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    const std::string &text = c.code == 0 ? run.out : run.err;
    EXPECT_NE(text.find(c.says), std::string::npos) << "stdout:\n" << run.out << "stderr:\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Usage,
    ::testing::Values(UsageCase{{"--help"}, 0, "Usage: tobj"},
                      UsageCase{{"machine", "--help"}, 0, "add-disk"},
                      UsageCase{{"machine", "add-disk", "--help"}, 0, "--sector-size"},
                      UsageCase{{"machine", "set-partition-number", "--help"}, 0, "entry"},
                      UsageCase{{"scan", "--help"}, 0, "--json"},
                      UsageCase{{"list", "--help"}, 0, "--json"},
                      UsageCase{{"renumber", "--help"}, 0, "Renumber"},
                      UsageCase{{"in-use", "--help"}, 0, "Link name"},
                      UsageCase{{"suppress", "--help"}, 0, "drive letters"},
                      UsageCase{{"in-use"}, 2, "name"},
                      UsageCase{{"suppress", "extra"}, 2, "extra"},
                      UsageCase{{}, 2, "'tobj' needs a command (machine, scan, list, renumber"},
                      UsageCase{{"bogus"}, 2, "unknown command 'bogus' for 'tobj' (commands: machine"},
                      UsageCase{{"--machine", "x", "bogus"}, 2, "unknown command 'bogus' for 'tobj'"},
                      UsageCase{{"machine"}, 2, "'tobj machine' needs a command (init, add-disk"},
                      UsageCase{{"machine", "bogus"}, 2,
                                "unknown command 'bogus' for 'tobj machine' (commands: init"},
                      UsageCase{{"scan"}, 2, "disk"},
                      UsageCase{{"scan", "Drive0"}, 2, "not a disk: Drive0"},
                      UsageCase{{"scan", "PhysicalDrive"}, 2, "not a disk"},
                      UsageCase{{"list", "--bogus"}, 2, "--bogus"},
                      UsageCase{{"machine", "add-disk"}, 2, "path"},
                      UsageCase{{"machine", "add-disk", "--number", "-3", "x.img"}, 2,
                                "--number: -3 is not a disk number (0 to 2147483647)\n"},
                      UsageCase{{"machine", "add-disk", "--sector-size", "-512", "x.img"}, 2,
                                "--sector-size: -512 is not a sector size (bytes, or a number with K, M or G; at "
                                "most 4294967295)\n"},
                      UsageCase{{"machine", "remove-disk", "disk0"}, 2, "not a disk"},
                      UsageCase{{"machine", "set-partition-number", "PhysicalDrive0", "4"}, 2, "number"},
                      UsageCase{{"machine", "set-partition-number", "PhysicalDrive0", "x", "1"}, 2,
                                "entry: x is not an entry index (0 to 4294967295)"},
                      UsageCase{{"machine", "set-partition-number", "PhysicalDrive0", "4", "-1"}, 2,
                                "number: -1 is not a partition number (0 to 4294967295)"},
                      UsageCase{{"links", "--help"}, 0, "--json"},
                      UsageCase{{"links", "--bogus"}, 2, "--bogus"},
                      // A sign never wraps round into a huge number.
                      UsageCase{{"read", "X", "--offset", "-5"}, 2, "--offset: -5 is not an offset"},
                      UsageCase{{"read", "X", "--length", "-1"}, 2, "--length: -1 is not a length"},
                      UsageCase{{"write", "X", "--offset", "-1"}, 2, "--offset: -1 is not an offset"},
                      UsageCase{{"read", "X", "--offset", "4Q"}, 2, "--offset: 4Q is not an offset"},
                      UsageCase{{"disk", "create", "x.img", "--size", "1M", "--logical", "1:8M",
                                 "--sector-size", "-4K"},
                                2, "--sector-size: -4K is not a sector size"},
                      UsageCase{{"disk", "create", "x.img", "--size", "1M", "--logical", "1:8M",
                                 "--sector-size", "1K"},
                                2, "--sector-size: 1024 not in {512,4096}"},
                      UsageCase{{"node", "start", "--log-limit", "-1"}, 2, "--log-limit: -1 is not a log size"},
                      UsageCase{{"node", "start", "--idle-timeout", "-3"}, 2, "--idle-timeout"},
                      UsageCase{{"watch", "--count", "-1"}, 2, "--count: -1 is not a count of checks"},
                      UsageCase{{"cluster", "init", "c", "--agent-port", "-1"}, 2, "--agent-port"},
                      UsageCase{{"cluster", "exec", "--dir", "c", "-1", "--", "list"}, 2, "node"},
                      // demo and cluster up refuse a node count alike.
                      UsageCase{{"demo", "--nodes", "65"}, 2, "--nodes: Value 65 not in range 2 to 64"},
                      UsageCase{{"demo", "--nodes", "1"}, 2, "--nodes: Value 1 not in range 2 to 64"},
                      UsageCase{{"cluster", "up", "--dir", "c", "--nodes", "65"}, 2,
                                "--nodes: Value 65 not in range 1 to 64"}),
    [](const ::testing::TestParamInfo<UsageCase> &info) {
        std::string name = "tobj";
        for (const std::string &arg : info.param.args)
            for (const char ch : "_" + arg)
                name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name + "_" + std::to_string(info.index);
    });

TEST_F(ToolTest, WithoutAMachineRootItIsAUsageError) {
    const ToolRun bare = Tobj({"list"}, false);
    EXPECT_EQ(bare.code, 2);
    EXPECT_NE(bare.err.find("give --machine DIR or set TOBJ_MACHINE"), std::string::npos) << bare.err;
    EXPECT_EQ(bare.out, "");

    const ToolRun given = Tobj({"--machine", root(), "list", "--json"}, false);
    EXPECT_EQ(given.code, 0) << given.err;
    EXPECT_EQ(ParseJson(given), nlohmann::ordered_json::parse(R"({"disks": [], "left_out": []})"));
    const ToolRun after = Tobj({"list", "--json", "--machine", root()}, false);
    EXPECT_EQ(after.code, 0) << "the global option also stands behind the command: " << after.err;
}

TEST_F(ToolTest, ARootWithoutANodeIsRefused) {
    const std::string empty = root() + "/not-a-node";
    const ToolRun run = Tobj({"--machine", empty, "list"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("no node at " + empty), std::string::npos) << run.err;
}

} // namespace
} // namespace tooltest
