// A command that cannot read what it reports fails and says why, rather than
// reporting nothing found: the library gives null both for "none" and for a
// failure, and the tool tells them apart.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>

#include "diskimage/image.h"
#include "kit/control_preload.h"
#include "tool_test.h"

namespace tooltest {
namespace {

struct UnreadCase {
    std::vector<std::string> args;
    const char *says;
};

class UnreadableNode : public ToolTest, public ::testing::WithParamInterface<UnreadCase> {};

// Every QueryDosDeviceA fails with ERROR_ACCESS_DENIED: the node's DOS device
// names, which the library also lists to find its disks, cannot be read.
TEST_P(UnreadableNode, FailsWithTheReason) {
    diskimage::Image image(512, 0);
    image.Standard({{}});
    ASSERT_EQ(AddWithTool(image, "disk0.img"), "PhysicalDrive0");
    const ToolRun run =
        Tobj(GetParam().args, true, kit::FaultWrapper(tobjplat::fault::Fn::QueryDosDeviceA, 1, ERROR_ACCESS_DENIED));
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
}

constexpr char kNoInventory[] = "the library built no inventory, though 1 disk of the node holds eligible raw "
                                "partitions (PhysicalDrive0 first): a call of its build failed";

INSTANTIATE_TEST_SUITE_P(
    Commands, UnreadableNode,
    ::testing::Values(
        UnreadCase{{"links"}, "tobj: cannot read the DOS device names of the node (error 5: access denied)\n"},
        UnreadCase{{"links", "--json"}, "tobj: cannot read the DOS device names of the node (error 5: access denied)\n"},
        UnreadCase{{"regen"}, kNoInventory},
        UnreadCase{{"regen", "--json"}, kNoInventory},
        UnreadCase{{"watch", "--count", "1", "--interval", "0.01"}, kNoInventory}),
    [](const ::testing::TestParamInfo<UnreadCase> &info) {
        std::string name;
        for (const std::string &arg : info.param.args)
            for (const char ch : arg)
                name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name + "_" + std::to_string(info.index);
    });

} // namespace
} // namespace tooltest
