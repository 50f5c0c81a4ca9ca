// tobj name's check after its own stamp, against a writer outside the package
// that no guard holds back: the outside writer (of the kit's control preload,
// put into the tobj process) acts right between tobj's stamp and its check. A name that the
// check finds on another partition is taken back: the old stamp bytes go back,
// but only into a sector that is still a boot record holding the stamp tobj
// wrote, and the node's link goes back to the old name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diskimage/image.h"
#include "kit/control_preload.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;

// Two raw drives; the second is named, and carries the stamp "before", behind
// which its EBR holds boot-code bytes of its own that only a byte-exact
// put-back keeps. The other writer names the first, whose EBR a wipe of the
// second leaves readable.
constexpr uint64_t kOtherEbr = 2048;
constexpr uint64_t kNamedEbr = 6144;
constexpr uint64_t kSector = 512;

struct Undo {
    const char *name;
    std::string steps; // what the outside writer does after tobj's stamp
    const char *told;  // the end of tobj's complaint
    // The named drive's EBR afterwards: its stamp name, or nullptr for a
    // sector that must be all zeros still.
    const char *named_stamp;
    bool old_link; // the node's link is "before" again
};

std::string At(uint64_t ebr) { return std::to_string(ebr * kSector); }

const Undo kUndos[] = {
    {"OldStampGoesBack", "copy@" + At(kOtherEbr),
     "the old stamp is back (link name before)", "before", true},
    {"WipedSectorIsNotBroughtBack", "copy@" + At(kOtherEbr) + ";zero@" + At(kNamedEbr),
     "the stamp written here could not be taken back: its sector is no boot record any more",
     nullptr, false},
    {"SectorStampedAgainIsLeftAlone",
     "copy@" + At(kOtherEbr) + ";name:third@" + At(kNamedEbr),
     "the stamp written here could not be taken back: its sector holds another stamp by now",
     "third", false},
};

class NameCheck : public ToolTest, public ::testing::WithParamInterface<Undo> {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (HasFatalFailure())
            return;
        diskimage::Image image(512, 0);
        const std::vector<diskimage::Placed> placed =
            image.Standard({diskimage::Logical{}, diskimage::Logical{.stamp = "before"}});
        ASSERT_EQ(placed[0].ebr, kOtherEbr);
        ASSERT_EQ(placed[1].ebr, kNamedEbr);
        for (size_t i = 136; i < 446; ++i)
            image.sector(kNamedEbr)[i] = static_cast<uint8_t>(i);
        image_ = ImagePath("shared.img");
        image.Save(image_);
        ASSERT_EQ(AddFileWithTool(image_, 1), "PhysicalDrive1");
        ASSERT_EQ(Tobj({"regen"}).code, 0);
        named_before_ = diskimage::ReadSector(image_, 512, kNamedEbr);
    }

    // tobj with the outside writer in it.
    ToolRun WithOutsideWriter(const std::vector<std::string> &args, const std::string &steps) {
        return Tobj(args, true, kit::AfterStampWrapper(image_, steps));
    }

    // The first target of each DOS device name that targets a partition of the disk.
    std::vector<std::pair<std::string, std::string>> Links() {
        std::vector<std::pair<std::string, std::string>> links;
        const Json devices = ParseJson(Tobj({"machine", "dosdev", "--json"}));
        for (const Json &d : devices["devices"])
            if (!d["targets"].empty() &&
                d["targets"][0].get<std::string>().rfind("\\Device\\Harddisk1\\Partition", 0) == 0)
                links.emplace_back(d["name"].get<std::string>(), d["targets"][0].get<std::string>());
        return links;
    }

    std::string image_;
    std::vector<uint8_t> named_before_;
};

TEST_P(NameCheck, NameGivenElsewhereMeanwhileIsTakenBack) {
    const Undo &u = GetParam();
    const ToolRun run = WithOutsideWriter({"name", "1", "1", "twice"}, u.steps);
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("tobj: cannot give \\Device\\Harddisk1\\Partition2 (PhysicalDrive1 slot 1) "
                           "the name twice: another writer gave it to \\Device\\Harddisk1\\Partition1 "
                           "(PhysicalDrive1 slot 0) at the same moment; " +
                           std::string(u.told)),
              std::string::npos)
        << run.err;

    const std::vector<uint8_t> named = diskimage::ReadSector(image_, 512, kNamedEbr);
    if (u.named_stamp == nullptr) {
        EXPECT_EQ(named, std::vector<uint8_t>(512, 0)) << "the wiped EBR came back";
    } else {
        EXPECT_EQ(diskimage::StampName(named), u.named_stamp);
    }
    if (u.named_stamp != nullptr && std::string(u.named_stamp) == "before") {
        EXPECT_EQ(named, named_before_) << "the old stamp goes back byte for byte";
    }
    EXPECT_EQ(diskimage::StampName(diskimage::ReadSector(image_, 512, kOtherEbr)), "twice")
        << "the other writer's name stays";

    const auto links = Links();
    const std::pair<std::string, std::string> old_link{"before", "\\Device\\Harddisk1\\Partition2"};
    EXPECT_EQ(std::find(links.begin(), links.end(), old_link) != links.end(), u.old_link);
    for (const auto &[name, target] : links) {
        EXPECT_FALSE(name == "twice" && target == "\\Device\\Harddisk1\\Partition2")
            << "the link of the name taken back stays";
    }
}

INSTANTIATE_TEST_SUITE_P(Undos, NameCheck, ::testing::ValuesIn(kUndos),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tooltest
