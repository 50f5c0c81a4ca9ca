// tobj name, tobj unname, tobj regen: a partition named on one node is found
// under the same name on another, names that would take over a system name or
// are taken are refused before anything is written, and two nodes naming
// partitions of one shared disk at once lose neither stamp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/fault_preload.h"
#include "kit/image.h"
#include "kit/link_name_cases.h"
#include "kit/loop_device.h"
#include "tobjplat/win32/dosdev.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;

// Two raw logical drives of 2048 sectors behind EBRs at 2048 and 6144; the
// first drive starts with a payload.
constexpr uint64_t kFirstEbr = 2048;
// The tests read the second slot's stamp here. It must agree with where kit::Image::Standard puts
// the second EBR; at a sector without the magic StampIn gives "" and the comparisons fail.
constexpr uint64_t kSecondEbr = 6144;
// Its length is also the read length in the tests, so the text may change freely as long as it
// fits the first drive.
const std::string kPayload = "payload of the first partition";

// Makes one logical drive for each element of stamps, in slot order; std::nullopt makes a drive
// without a given stamp. There must be at least one element, because the payload goes to
// placed[0].
kit::Image SharedImage(const std::vector<std::optional<std::string>> &stamps = {std::nullopt,
                                                                                   std::nullopt}) {
    kit::Image image(512, 0);
    std::vector<kit::Logical> drives;
    for (const auto &stamp : stamps)
        drives.push_back(kit::Logical{.stamp = stamp});
    const std::vector<kit::Placed> placed = image.Standard(drives);
    // Copies the 30 characters without a terminating zero; the readers compare by length.
    std::memcpy(image.sector(placed[0].start), kPayload.data(), kPayload.size());
    image.SetDiskSignature(0xC1A55);
    return image;
}

// The name in a stamp sector of an image file ("" without the magic).
std::string StampIn(const std::string &path, uint64_t ebr) {
    const std::vector<uint8_t> sector = kit::ReadSector(path, 512, ebr);
    // The magic takes bytes 0 to 6 and the name field bytes 7 to 134, so 136 bytes cover the field
    // and one byte more. A short read gives "" here instead of reading past the vector.
    if (sector.size() < 136 || std::memcmp(sector.data(), "TVXLINK", 7) != 0)
        return "";
    const char *field = reinterpret_cast<const char *>(sector.data()) + 7;
    // strnlen stops at the field's end, so a name that fills all 128 bytes without a zero is still
    // read within bounds.
    return std::string(field, strnlen(field, 128));
}

// The targets of every DOS device name of a node, by `tobj machine dosdev`.
Json DosDevices(const std::vector<std::string> &machine) {
    // The options that choose the node go in front of the command. An empty list leaves the choice
    // to Tobj, which is how the tests ask for their own node.
    std::vector<std::string> args = machine;
    args.insert(args.end(), {"machine", "dosdev", "--json"});
    return ParseJson(Tobj(args));
}

// The names whose targets include `target`.
std::vector<std::string> NamesOf(const Json &devices, const std::string &target) {
    // The comparison is exact, case included, and the result keeps the order of the listing. Tests
    // compare the whole vector with one expected name, which also proves that no second name, such
    // as an old link or a drive letter, leads to the partition.
    std::vector<std::string> names;
    for (const Json &d : devices["devices"])
        for (const Json &t : d["targets"])
            if (t == target)
                names.push_back(d["name"]);
    return names;
}

// Gives its tests a node with one disk, PhysicalDrive1, backed by an image of two raw logical
// drives without names. The image stays a plain file, so tests can read stamps straight from it
// and compare its bytes before and after a run.
class NameTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the setup would go on with a half-made node.
        if (HasFatalFailure())
            return;
        image_ = ImagePath("shared.img");
        SharedImage().Save(image_);
        ASSERT_EQ(AddFileWithTool(image_, 1), "PhysicalDrive1");
    }
    std::string image_;
};

TEST_F(NameTest, NameStampsThePartitionAndDefinesItsLink) {
    const ToolRun run = Tobj({"name", "PhysicalDrive1", "0", "DATA"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "\\Device\\Harddisk1\\Partition1 (PhysicalDrive1 slot 0): link name (none) -> DATA\n");
    EXPECT_EQ(StampIn(image_, kFirstEbr), "DATA");
    EXPECT_EQ(NamesOf(DosDevices({}), "\\Device\\Harddisk1\\Partition1"), std::vector<std::string>{"DATA"});
    // Reads through the new name, so the link must lead to the partition's data and not just
    // appear in the table.
    const ToolRun read = Tobj({"read", "DATA", "--length", std::to_string(kPayload.size())});
    EXPECT_EQ(read.out, kPayload);
}

TEST_F(NameTest, RenamingByDevicePathShowsTheOldNameAndMovesTheLink) {
    ASSERT_EQ(Tobj({"name", "PhysicalDrive1", "1", "OLD"}).code, 0);
    // The path is typed in lower case and the output shows it as \Device\Harddisk1\Partition2:
    // paths are matched without regard to case and printed in the library's spelling.
    const ToolRun run = Tobj({"name", "\\device\\harddisk1\\partition2", "NEW"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "\\Device\\Harddisk1\\Partition2 (PhysicalDrive1 slot 1): link name OLD -> NEW\n");
    EXPECT_EQ(StampIn(image_, kSecondEbr), "NEW");
    EXPECT_EQ(NamesOf(DosDevices({}), "\\Device\\Harddisk1\\Partition2"), std::vector<std::string>{"NEW"});
}

TEST_F(NameTest, ItsOwnNameMayBeGivenAgain) {
    ASSERT_EQ(Tobj({"name", "1", "0", "SAME"}).code, 0);
    // The name differs in case alone. The clash check must not count the partition's own name
    // against it, and the stamp must take the new spelling, "same".
    const ToolRun run = Tobj({"name", "1", "0", "same"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(StampIn(image_, kFirstEbr), "same");
}

TEST_F(NameTest, NameOfAnotherPartitionIsRefusedAndNothingIsWritten) {
    ASSERT_EQ(Tobj({"name", "1", "0", "TAKEN"}).code, 0);
    // The whole image is kept, not just the stamp sector, so a write anywhere on the disk by the
    // refused command would show.
    const std::vector<uint8_t> before = kit::ReadFile(image_);
    // "taken" clashes with "TAKEN" because names are compared without regard to case, as DOS
    // device names are.
    const ToolRun run = Tobj({"name", "1", "1", "taken"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("tobj: cannot give \\Device\\Harddisk1\\Partition2 (PhysicalDrive1 slot 1) the "
                           "name taken: it is the current link name of \\Device\\Harddisk1\\Partition1 "
                           "(PhysicalDrive1 slot 0)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("tobj: log: " + root() + "/bin/tobj.log\n"), std::string::npos) << run.err;
    EXPECT_EQ(kit::ReadFile(image_), before);
}

TEST_F(NameTest, UnnameStampsThePartitionEmptyAndRemovesItsLink) {
    ASSERT_EQ(Tobj({"name", "1", "0", "GONE"}).code, 0);
    const ToolRun run = Tobj({"unname", "\\Device\\Harddisk1\\Partition1"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "\\Device\\Harddisk1\\Partition1 (PhysicalDrive1 slot 0): link name GONE -> (none)\n");
    // The raw sector is read here because StampIn gives "" both for an empty name and for a sector
    // without the magic. This test has to tell the two apart.
    const std::vector<uint8_t> sector = kit::ReadSector(image_, 512, kFirstEbr);
    EXPECT_EQ(std::string(sector.begin(), sector.begin() + 7), "TVXLINK");
    // Bytes 7 to 135 are 129 bytes: the 128 of the name field and the one after it. None of the
    // old name GONE may be left behind the first zero.
    EXPECT_EQ(std::vector<uint8_t>(sector.begin() + 7, sector.begin() + 136), std::vector<uint8_t>(129, 0));
    EXPECT_TRUE(NamesOf(DosDevices({}), "\\Device\\Harddisk1\\Partition1").empty());
    const Json scan = ParseJson(Tobj({"scan", "--json", "1"}));
    EXPECT_EQ(scan["slots"][0]["linked"], false);
}

// A name is checked before the inventory is built, by the library's one rule
// of link names (the table every road shares): a refused name exits 2 with the
// rule and the disk is not touched; an accepted one is stamped and linked.
class NameCommandName : public NameTest, public ::testing::WithParamInterface<kit::LinkNameCase> {};

// Runs once for each entry of the shared table. In an entry, why is null for a name that must be
// accepted and otherwise holds the rule that the error line must quote.
TEST_P(NameCommandName, IsGivenOrRefusedWithItsRuleBeforeAnythingIsWritten) {
    const kit::LinkNameCase &c = GetParam();
    const std::vector<uint8_t> before = kit::ReadFile(image_);
    const ToolRun run = Tobj({"name", "1", "0", c.name});
    if (c.why == nullptr) {
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(StampIn(image_, kFirstEbr), c.name);
        EXPECT_EQ(NamesOf(DosDevices({}), "\\Device\\Harddisk1\\Partition1"),
                  std::vector<std::string>{c.name});
        return;
    }
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    // The whole of stderr is compared, so the refusal is one line, without the pointer to the log
    // that failures with exit code 1 add.
    EXPECT_EQ(run.err, "tobj: cannot use " + c.shown + " as a link name: " + c.why + "\n");
    EXPECT_EQ(kit::ReadFile(image_), before);
    EXPECT_FALSE(ToolLog().Exists()) << "the library was not called";
}

// The label becomes part of the test's name, so googletest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Names, NameCommandName, ::testing::ValuesIn(kit::LinkNameCases()),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(NameTest, EmptyNameIsRefusedAndLongerNamesAsAFullField) {
    // The two ends of the length rule: no characters at all, and 200, which is well past the 127
    // that fit in the 128-byte field with their terminating zero.
    for (const std::string &name : {std::string(), std::string(200, 'n')}) {
        const ToolRun run = Tobj({"name", "1", "0", name});
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find(name.empty() ? "it is empty" : "it does not end within 127 characters"),
                  std::string::npos)
            << run.err;
    }
}

// A command line whose target is wrong. Exit code 1 means that the target was well formed but
// names no eligible partition; 2 means that the argument could not be read as a target. said is a
// part of the expected error line.
struct BadTarget {
    const char *label;
    std::vector<std::string> args;
    int code;
    std::string said;
};

// XY1 is an acceptable link name, so the failure comes from the target alone. The disk has slots 0
// and 1, which puts slot 5 beyond it, and the node has no disk 7.
const BadTarget kBadTargets[] = {
    {"UnknownDevicePath", {"name", "\\Device\\Harddisk1\\Partition9", "XY1"}, 1,
     "\\Device\\Harddisk1\\Partition9 is no eligible raw partition of this node"},
    {"SlotBeyondTheDisk", {"name", "1", "5", "XY1"}, 1,
     "PhysicalDrive1 slot 5 is no eligible raw partition of this node"},
    {"DiskNotThere", {"unname", "7", "0"}, 1, "PhysicalDrive7 slot 0 is no eligible raw partition"},
    {"NotADisk", {"name", "disk1", "0", "XY1"}, 2, "not a disk: disk1"},
    {"NotASlot", {"name", "1", "first", "XY1"}, 2, "not a slot number: first"},
};

class NameBadTargets : public NameTest, public ::testing::WithParamInterface<BadTarget> {};

TEST_P(NameBadTargets, FailWithOneClearLine) {
    const BadTarget &c = GetParam();
    const ToolRun run = Tobj(c.args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.err.rfind("tobj: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    // The log line is asked for in the rows that fail with 1. A wrong argument ends with 2, and
    // nothing is asserted about the log there.
    if (c.code == 1) {
        EXPECT_NE(run.err.find("tobj: log: "), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, NameBadTargets, ::testing::ValuesIn(kBadTargets),
                         [](const auto &info) { return std::string(info.param.label); });

// Uses ToolTest and not NameTest because the node must have no disk at all. The message then
// speaks of the node and not of the given path.
TEST_F(ToolTest, NameWithoutDisksFailsAndSaysWhereTheLogIs) {
    const ToolRun run = Tobj({"name", "\\Device\\Harddisk0\\Partition1", "XY1"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("tobj: no disk of this node holds an eligible raw logical partition\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("tobj: log: " + root() + "/bin/tobj.log"), std::string::npos) << run.err;
}

TEST_F(NameTest, RegenListsTheLinksItLeaves) {
    ASSERT_EQ(Tobj({"name", "1", "1", "LOG"}).code, 0);
    // Puts a stale link in the way: LOG leads to a disk that this node does not have.
    // DDD_RAW_TARGET_PATH stores the target as given, without turning it into a path of its own.
    // The regen below must point LOG at the stamped partition again.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "LOG", "\\Device\\Harddisk5\\Partition1"));
    const ToolRun text = Tobj({"regen"});
    ASSERT_EQ(text.code, 0) << text.err;
    // The full output is compared, so the first partition, which has no stamp, must have no row.
    EXPECT_EQ(text.out, "NAME  DEVICE PATH                   DISK            SLOT  IN EFFECT\n"
                        "LOG   \\Device\\Harddisk1\\Partition2  PhysicalDrive1  1     yes\n");
    const ToolRun json = Tobj({"regen", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(ParseJson(json), Json::parse(R"({"links": [{"name": "LOG",
        "device_path": "\\Device\\Harddisk1\\Partition2", "disk": "PhysicalDrive1",
        "disk_number": 1, "slot": 1, "in_effect": true}]})"));
}

TEST_F(ToolTest, RegenWithARefusedStampNameFailsAndShowsTheLibrarysLine) {
    // One bad and one good stamp on the same disk: the refusal of C: must not keep FINE from
    // getting its link, as the last check shows.
    AddWithTool(SharedImage({"C:", "FINE"}), "refused.img");
    const ToolRun run = Tobj({"regen"});
    EXPECT_EQ(run.code, 1);
    // The refused name stays in the table, marked "no", so the user sees which partition carries
    // it.
    EXPECT_NE(run.out.find("C:    \\Device\\Harddisk0\\Partition1  PhysicalDrive0  0     no"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("tobj: 1 stamped link name is not in effect (first: C: -> "
                           "\\Device\\Harddisk0\\Partition1)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Link name C: for \\Device\\Harddisk0\\Partition1 refused: it is a "
                           "drive letter"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(NamesOf(DosDevices({}), "\\Device\\Harddisk0\\Partition2") ==
                std::vector<std::string>{"FINE"});
}

TEST_F(ToolTest, RegenWithoutDisksSaysSo) {
    // Finding nothing to link is a success for regen, with its text on stdout. The name command on
    // the same empty node fails with 1, because it was asked for a partition that is not there.
    const ToolRun run = Tobj({"regen"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "no disk holds an eligible raw logical partition: no link made (the log says "
                       "why: " + root() + "/bin/tobj.log)\n");
}

// The stamp is on the disk, the link can't be defined (the node's root is
// full): the command says exactly that, fails, and still tells the other
// nodes, which make their links from the stamp; regen mends this node later.
TEST_F(NameTest, ALinkThatFailsAfterItsStampSaysSoAndNotifiesAllTheSame) {
    // The wrapper makes DefineDosDeviceA fail with ERROR_DISK_FULL, the error 112 looked for
    // below, so the run gets past the stamp and fails at the link.
    const ToolRun run = Tobj({"name", "PhysicalDrive1", "0", "DATA", "--notify"}, true,
                             kit::FaultWrapper(tobjplat::fault::Fn::DefineDosDeviceA, 1, ERROR_DISK_FULL));
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("tobj: \\Device\\Harddisk1\\Partition1 (PhysicalDrive1 slot 0): stamp written, "
                           "link not defined on this node (error 112"),
              std::string::npos)
        << run.err;
    // "could not name" would be wrong here: the partition has its name on the disk, and just this
    // node's link is lacking.
    EXPECT_EQ(run.err.find("could not name"), std::string::npos) << run.err;
    // The pass was tried (this node is in no cluster, so none could be made).
    EXPECT_NE(run.err.find("the other nodes were not told: no notification pass"), std::string::npos)
        << run.err;
    EXPECT_EQ(StampIn(image_, kFirstEbr), "DATA");
    EXPECT_TRUE(NamesOf(DosDevices({}), "\\Device\\Harddisk1\\Partition1").empty());

    // Runs without the fault. No name is given, so DATA can come from nowhere but the stamp.
    const ToolRun regen = Tobj({"regen"});
    EXPECT_EQ(regen.code, 0) << regen.err;
    EXPECT_TRUE(NamesOf(DosDevices({}), "\\Device\\Harddisk1\\Partition1") == std::vector<std::string>{"DATA"});
}

// A machine database that is no database: no disk can be known, which is no
// "no eligible partition" but a failure with its reason.
TEST_F(NameTest, RegenOnAnUnreadableMachineDatabaseFailsWithTheReason) {
    // These are the side files of SQLite's write-ahead log. Left in place, they could still supply
    // pages of the old database. The result of remove is ignored because either file may not
    // exist.
    for (const char *side : {"-wal", "-shm"})
        std::remove((root() + "/machine.db" + side).c_str());
    // The stream is a temporary: it is closed at the end of this statement, so the bytes are in
    // the file before tobj starts. 8192 times 'x' has no SQLite header.
    std::ofstream(root() + "/machine.db", std::ios::binary | std::ios::trunc)
        << std::string(8192, 'x');
    const ToolRun run = Tobj({"regen"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(run.out.find("no disk holds"), std::string::npos) << run.out;
    // The disk guard reads the node's settings first, and fails with the same reason.
    EXPECT_NE(run.err.find("tobj: regen: cannot take the disk guard: the node's cluster settings can't be "
                           "read (error 13"),
              std::string::npos)
        << run.err;
}

// A query must leave the disk as it finds it, even where another command would repair it first.
// The test sets up duplicate partition numbers and then checks the image bytes, the log and the
// numbers that scan still reports.
TEST_F(ToolTest, InUseReadsWithoutRenumbering) {
    kit::Image image = SharedImage({"first", "second"});
    const std::string disk = AddWithTool(image, "dup.img");
    // Both partitions report number 1: an inventory build would rewrite the disk.
    ASSERT_EQ(Tobj({"machine", "set-partition-number", disk, "8", "1"}).code, 0);
    const std::vector<uint8_t> before = kit::ReadFile(ImagePath("dup.img"));
    const ToolRun run = Tobj({"in-use", "second"});
    EXPECT_EQ(run.code, 0) << run.err;
    // Slot 1 is shown with Partition1 because entry 8, the second drive's, was given number 1
    // above. A renumbering would have made it Partition2.
    EXPECT_EQ(run.out, "second: in use, the current link name of PhysicalDrive0 slot 1 "
                       "(\\Device\\Harddisk0\\Partition1)\n");
    EXPECT_EQ(kit::ReadFile(ImagePath("dup.img")), before);
    // The log is the second witness: a line about setting the drive layout would show a rewrite
    // even if the bytes came out the same.
    EXPECT_FALSE(ToolLog().Has("Set drive return true\n")) << ToolLog().Raw();
    const Json scan = ParseJson(Tobj({"scan", "--json", disk}));
    EXPECT_EQ(scan["renumber"], true) << "the numbers are still those of the node";
}

// Two nodes share one image: PhysicalDrive1 on node A (the test's), PhysicalDrive3
// on node B.
class TwoNodes : public NameTest {
protected:
    // Node B gets the same image file under the number 3, so a device path of one node means
    // nothing on the other. What the two have in common is the stamp on the disk.
    void SetUp() override {
        NameTest::SetUp();
        if (HasFatalFailure())
            return;
        b_ = {"--machine", root() + "/node-b"};
        ASSERT_EQ(OnB({"machine", "init"}).code, 0);
        const ToolRun add = OnB({"machine", "add-disk", "--number", "3", image_});
        ASSERT_EQ(add.code, 0) << add.err;
        ASSERT_EQ(add.out, "PhysicalDrive3\n");
    }
    // Runs tobj on node B. The list is taken by value because the machine option is inserted in
    // front of the command.
    ToolRun OnB(std::vector<std::string> args) {
        args.insert(args.begin(), b_.begin(), b_.end());
        return Tobj(args);
    }
    // The option that selects node B; DosDevices takes it as well.
    std::vector<std::string> b_;
};

TEST_F(TwoNodes, NameOnOneNodeIsTheLinkOfTheOtherAfterRegenAndAfterItsBoot) {
    ASSERT_EQ(OnB({"machine", "boot"}).code, 0);
    const std::string on_b = "\\Device\\Harddisk3\\Partition1";
    ASSERT_FALSE(NamesOf(DosDevices(b_), on_b).empty()) << "B's start gave the partition a letter";

    ASSERT_EQ(Tobj({"name", "PhysicalDrive1", "0", "SHARED"}).code, 0);
    const ToolRun regen = OnB({"regen", "--json"});
    ASSERT_EQ(regen.code, 0) << regen.err;
    EXPECT_EQ(ParseJson(regen)["links"][0]["device_path"], on_b);
    // The vector has SHARED alone, so regen has also taken away the drive letter that the boot
    // gave.
    EXPECT_EQ(NamesOf(DosDevices(b_), on_b), std::vector<std::string>{"SHARED"});

    // 4096 bytes go well past the payload, so the two nodes are compared on more than the bytes
    // that the image was given.
    const std::string length = std::to_string(4096);
    const ToolRun read_a = Tobj({"read", "SHARED", "--length", length});
    const ToolRun read_b = OnB({"read", "SHARED", "--length", length});
    ASSERT_EQ(read_a.code, 0) << read_a.err;
    ASSERT_EQ(read_b.code, 0) << read_b.err;
    EXPECT_EQ(read_b.out.size(), 4096u);
    EXPECT_EQ(read_b.out, read_a.out);
    EXPECT_EQ(read_b.out.substr(0, kPayload.size()), kPayload);

    // The partition now carries a name, so this boot gives it no letter, and the link from before
    // is gone as well. Until the next regen nothing leads to the partition.
    ASSERT_EQ(OnB({"machine", "boot"}).code, 0);
    EXPECT_TRUE(NamesOf(DosDevices(b_), on_b).empty()) << "no letter at the next start, no link yet";
    ASSERT_EQ(OnB({"regen"}).code, 0);
    EXPECT_EQ(NamesOf(DosDevices(b_), on_b), std::vector<std::string>{"SHARED"});
}

TEST_F(TwoNodes, NamingTwoPartitionsOfTheSharedDiskAtOnceLosesNeitherStamp) {
    // One round may pass by lucky timing, so there are eight. The names carry the round's number;
    // otherwise a lost stamp could go unnoticed because the one from the round before reads the
    // same.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string left = "LEFT" + std::to_string(round);
        const std::string right = "RIGHT" + std::to_string(round);
        ToolRun on_a;
        ToolRun on_b;
        // Each thread writes its own ToolRun and the test reads them after both joins, so no lock
        // is needed. The commands go to different nodes, so a lock within one node's root could
        // not keep them apart.
        std::thread a([&] { on_a = Tobj({"name", "PhysicalDrive1", "0", left}); });
        std::thread b([&] { on_b = OnB({"name", "PhysicalDrive3", "1", right}); });
        a.join();
        b.join();
        ASSERT_EQ(on_a.code, 0) << on_a.err;
        ASSERT_EQ(on_b.code, 0) << on_b.err;
        // If either run wrote back an old copy of the other's sector, one of these would give the
        // name of the round before, or "" in round 0.
        EXPECT_EQ(StampIn(image_, kFirstEbr), left);
        EXPECT_EQ(StampIn(image_, kSecondEbr), right);
    }
}

// Two hosts that see one LUN: each node's disk is a loop device of its own over
// the shared image (one page cache per host), and both devices are held open
// all along, as an application using a partition would hold them, so that no
// last close flushes a cache behind the package's back.
class TwoHosts : public NameTest {
protected:
    // The skip comes before anything is set up. googletest still calls TearDown after it, which
    // then finds no holders and no loop devices attached by this fixture.
    void SetUp() override {
        if (!kit::CanAttachLoopDevices())
            GTEST_SKIP() << "attaching loop devices needs root and /dev/loop-control";
        NameTest::SetUp();
        if (HasFatalFailure())
            return;
        const std::string loop_a = loops_.Attach(image_);
        const std::string loop_b = loops_.Attach(image_);
        // Attach returns a string, so its failure can't end this function by itself. HasFailure
        // also counts failures that are not fatal, which HasFatalFailure would let through.
        ASSERT_FALSE(HasFailure());
        for (const std::string &loop : {loop_a, loop_b}) {
            // O_CLOEXEC keeps the descriptor out of the tobj runs; the test process alone holds
            // the device open.
            const int holder = open(loop.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(holder, 0) << loop;
            holders_.push_back(holder);
        }
        // The base fixture registered the image file itself as disk 1. It has to go, so that this
        // node reaches the image through its own loop device and that device's cache.
        ASSERT_EQ(Tobj({"machine", "remove-disk", "1"}).code, 0);
        ASSERT_EQ(AddFileWithTool(loop_a, 1), "PhysicalDrive1");
        b_ = {"--machine", root() + "/host-b"};
        ASSERT_EQ(OnB({"machine", "init"}).code, 0);
        const ToolRun add = OnB({"machine", "add-disk", "--number", "3", loop_b});
        ASSERT_EQ(add.code, 0) << add.err;
    }
    // The order matters: a loop device that is still open is not freed at once by a detach, so the
    // holders are closed first. The base fixture comes last, after its image file is no longer in
    // use by the devices.
    void TearDown() override {
        for (const int holder : holders_)
            close(holder);
        loops_.DetachAll();
        NameTest::TearDown();
    }
    ToolRun OnB(std::vector<std::string> args) {
        args.insert(args.begin(), b_.begin(), b_.end());
        return Tobj(args);
    }
    kit::LoopDevices loops_;
    std::vector<int> holders_;
    std::vector<std::string> b_;
};

TEST_F(TwoHosts, ANameIsOnTheSharedDiskWhenNameReturnsAndTheOtherHostRegeneratesIt) {
    // Each host has read the disk before, so each cache holds the old stamps.
    ASSERT_EQ(OnB({"regen"}).code, 0);
    ASSERT_EQ(Tobj({"list"}).code, 0);

    // --no-notify leaves the other host untold, so B learns of the name from the disk alone.
    const ToolRun named = Tobj({"name", "--no-notify", "PhysicalDrive1", "0", "SHARED"});
    ASSERT_EQ(named.code, 0) << named.err;
    // Read through a fresh descriptor of the image file itself, not a device.
    EXPECT_EQ(StampIn(image_, kFirstEbr), "SHARED") << "the stamp stayed in host A's cache";

    const ToolRun regen = OnB({"regen", "--json"});
    ASSERT_EQ(regen.code, 0) << regen.err;
    const Json links = ParseJson(regen)["links"];
    // One link and no more: the second drive has no stamp on the shared disk.
    ASSERT_EQ(links.size(), 1u) << regen.out;
    EXPECT_EQ(links[0]["name"], "SHARED");
    EXPECT_EQ(links[0]["device_path"], "\\Device\\Harddisk3\\Partition1");
}

} // namespace
} // namespace tooltest
