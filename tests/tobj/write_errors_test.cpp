// Output that cannot be written fails the command: standard output on a full
// device gives exit 1 and says why, whatever the command printed.
#include <gtest/gtest.h>

#include <cctype>

#include "diskimage/image.h"
#include "tool_test.h"

namespace tooltest {
namespace {

// The shell in front of tobj sends its standard output to /dev/full, where
// every write fails with ENOSPC.
const std::vector<std::string> kToFullDevice = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};

class WriteErrors : public ToolTest,
                    public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(WriteErrors, StandardOutputOnAFullDeviceFailsTheCommand) {
    diskimage::Image image(512, 0);
    image.Standard({{}});
    ASSERT_EQ(AddWithTool(image, "disk0.img"), "PhysicalDrive0");
    const ToolRun run = Tobj(GetParam(), true, kToFullDevice);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("tobj: write error on standard output: No space left on device\n"),
              std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WriteErrors,
    ::testing::Values(std::vector<std::string>{"list"}, std::vector<std::string>{"list", "--json"},
                      std::vector<std::string>{"links"}, std::vector<std::string>{"scan", "0"},
                      std::vector<std::string>{"machine", "disks"},
                      std::vector<std::string>{"links", "--json"},
                      std::vector<std::string>{"list", "-r"},
                      std::vector<std::string>{"machine", "disks", "-P"},
                      std::vector<std::string>{"machine", "disks", "--json"},
                      std::vector<std::string>{"--help"}),
    [](const ::testing::TestParamInfo<std::vector<std::string>> &info) {
        std::string name;
        for (const std::string &arg : info.param)
            for (const char ch : arg)
                name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name + "_" + std::to_string(info.index);
    });

} // namespace
} // namespace tooltest
