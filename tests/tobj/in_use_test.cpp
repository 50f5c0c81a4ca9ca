// tobj in-use: a name taken by a partition's stamp says where (exit 0); a free
// name exits 1; what can't be a link name is a usage error.
#include <gtest/gtest.h>

#include <cstdio>

#include "diskimage/image.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;

// Two disks are added in a fixed order, and the tests count on it: plain.img becomes
// PhysicalDrive0 and stamped.img PhysicalDrive1. With the stamps on the second disk, an answer
// that always gave disk 0 would fail.
class InUseTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is checked here
        // before disks are added to a node that was not set up.
        if (HasFatalFailure())
            return;
        diskimage::Image plain(512, 0);
        plain.Standard({{}});
        AddWithTool(plain, "plain.img");
        diskimage::Image stamped(512, 0);
        stamped.Standard({{.stamp = "db-data"}, {.stamp = "db-log"}});
        AddWithTool(stamped, "stamped.img");
    }
};

TEST_F(InUseTest, StampedNameSaysItsDiskSlotAndDevicePath) {
    const ToolRun run = Tobj({"in-use", "db-log"});
    EXPECT_EQ(run.code, 0) << run.err;
    // Slots count from 0 and partitions from 1: "db-log" is the second stamp, hence slot 1 and
    // Partition2.
    EXPECT_EQ(run.out, "db-log: in use, the current link name of PhysicalDrive1 slot 1 "
                       "(\\Device\\Harddisk1\\Partition2)\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(InUseTest, LetterCaseOfTheNameIsIgnored) {
    const ToolRun run = Tobj({"in-use", "DB-Data"});
    EXPECT_EQ(run.code, 0) << run.err;
    // The answer repeats the name as it was typed, not as it is stamped ("db-data").
    EXPECT_EQ(run.out, "DB-Data: in use, the current link name of PhysicalDrive1 slot 0 "
                       "(\\Device\\Harddisk1\\Partition1)\n");
}

TEST_F(InUseTest, FreeNameExitsOne) {
    // "db-lo" is "db-log" without its last letter, so a comparison by prefix would wrongly call it
    // taken.
    const ToolRun run = Tobj({"in-use", "db-lo"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "db-lo: free\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(InUseTest, JsonTellsWhereOrThatItIsFree) {
    const ToolRun taken = Tobj({"in-use", "--json", "db-data"});
    EXPECT_EQ(taken.code, 0) << taken.err;
    // ordered_json keeps its keys in order and compares them in order, so this checks the sequence
    // of the keys as well as their values.
    EXPECT_EQ(ParseJson(taken), (Json{{"name", "db-data"},
                                      {"in_use", true},
                                      {"state", "current"},
                                      {"disk", "PhysicalDrive1"},
                                      {"disk_number", 1},
                                      {"slot", 0},
                                      {"device_path", "\\Device\\Harddisk1\\Partition1"}}));
    const ToolRun free = Tobj({"in-use", "--json", "nobody"});
    EXPECT_EQ(free.code, 1);
    // A free name has no place to tell, so the keys for state, disk and slot are absent rather
    // than null.
    EXPECT_EQ(ParseJson(free), (Json{{"name", "nobody"}, {"in_use", false}}));
}

TEST_F(ToolTest, InUseWithoutDisksSaysFreeAndThatTheNodeHasNone) {
    const ToolRun run = Tobj({"in-use", "db-log"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "db-log: free (the node has no disk)\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(ToolTest, InUseWithoutAnEligibleDiskSaysFreeAndWhereTheLogIs) {
    diskimage::Image fat(512, 0);
    // The one drive holds a FAT file system, so the node has a disk but nowhere a stamp would
    // count. The answer must differ from that of a node without disks.
    fat.Standard({{.fs = diskimage::FileSystem::Fat, .boot_signature = true}});
    AddWithTool(fat, "fat.img");
    const ToolRun run = Tobj({"in-use", "db-log"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "db-log: free (no disk holds an eligible raw logical partition; the log "
                       "says why: " +
                           root() + "/bin/tobj.log)\n");
    // The output only points to the log, so the log itself has to hold the reason.
    EXPECT_TRUE(ToolLog().Has("Partition contains a FAT(MSDOS) file system\n")) << ToolLog().Raw();
}

TEST_F(ToolTest, InUseSaysWhichDiskCouldNotBeRead) {
    diskimage::Image stamped(512, 0);
    stamped.Standard({{.stamp = "db-data"}});
    AddWithTool(stamped, "stamped.img");
    // The disk was added while its image existed. Deleting the file afterwards leaves a disk the
    // node still knows but cannot open.
    ASSERT_EQ(std::remove(ImagePath("stamped.img").c_str()), 0);
    const ToolRun run = Tobj({"in-use", "db-data"});
    // "db-data" was stamped on the lost disk, yet the exit code is that of a free name. Only the
    // line on standard error tells that a disk was left out of the search.
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("tobj: PhysicalDrive0 left out: the disk cannot be opened"), std::string::npos)
        << run.err;
}

struct InUseBadName {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    std::string arg;
};

class InUseBadNames : public ToolTest, public ::testing::WithParamInterface<InUseBadName> {};

TEST_P(InUseBadNames, WhatCannotBeALinkNameIsAUsageError) {
    const ToolRun run = Tobj({"in-use", GetParam().arg});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("a link name holds 1 to 127 characters"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

// Lengths 0 and 128 lie just outside the allowed 1 to 127.
INSTANTIATE_TEST_SUITE_P(Names, InUseBadNames,
                         ::testing::Values(InUseBadName{"Empty", ""},
                                           InUseBadName{"Of128Characters", std::string(128, 'n')}),
                         [](const ::testing::TestParamInfo<InUseBadName> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(ToolTest, InUseTakesANameOf127Characters) {
    const ToolRun run = Tobj({"in-use", std::string(127, 'n')});
    // Exit code 1 stands for a free name here. The longest allowed name is accepted, where one
    // more character gives 2.
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(run.err, "");
}

} // namespace
} // namespace tooltest
