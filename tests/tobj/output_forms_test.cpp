// The text forms of tobj's listings, as lsblk has them: -o picks and orders
// the columns (any letter case), -n drops the header, -r prints raw cells one
// blank apart with blanks and special bytes escaped, -P prints KEY="value"
// pairs; an unknown column is a usage error that names the columns there are.
// Link names hold any byte: a blank, a byte from 0x80 on, a control byte and
// the characters that pairs escape all come through each form escaped.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "diskimage/image.h"
#include "tool_test.h"

namespace tooltest {
namespace {

struct FormCase {
    std::string label;
    std::vector<std::string> args;
    std::string out;
};

class OutputForms : public ToolTest, public ::testing::WithParamInterface<FormCase> {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        diskimage::Image image(512, 0);
        image.Standard(
            {{.stamp = "my disk"}, {.stamp = "caf\xe9"}, {.stamp = "t\x01u"}, {.stamp = "q\"$`\\"}});
        ASSERT_EQ(AddWithTool(image, "disk0.img"), "PhysicalDrive0");
        ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "my link", "\\Device\\Harddisk0\\Partition1"));
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Forms\\Sub key", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Forms", 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        const char data[] = "x \"y\"";
        EXPECT_EQ(RegSetValueExA(key, "a b", 0, REG_SZ, reinterpret_cast<const BYTE *>(data), sizeof data),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_P(OutputForms, PrintsTheChosenColumnsInTheChosenForm) {
    const ToolRun run = Tobj(GetParam().args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, OutputForms,
    ::testing::Values(
        // Aligned: one cell per column, a name with a blank stays one cell;
        // control bytes and bytes from 0x80 on are \xNN.
        FormCase{"ListColumnsInTheirOrder",
                 {"list", "-o", "link,Slot"},
                 "LINK     SLOT\n"
                 "my disk  0\n"
                 "caf\\xe9  1\n"
                 "t\\x01u   2\n"
                 "q\"$`\\    3\n"
                 "link name t\\x01u of PhysicalDrive0 slot 2 (\\Device\\Harddisk0\\Partition3) is not "
                 "linked: it holds a control character\n"
                 "link name q\"$`\\ of PhysicalDrive0 slot 3 (\\Device\\Harddisk0\\Partition4) is not "
                 "linked: it holds a slash or a backslash\n"},
        // Widths as lsblk has them: at least the header's, also without it.
        FormCase{"ListNoHeadings", {"list", "--noheadings", "--output", "SLOT,PART"},
                 "0     1\n1     2\n2     3\n3     4\n"},
        // Raw: blanks and backslashes escaped, so a row splits at its blanks.
        FormCase{"ListRaw",
                 {"list", "-r", "-o", "SLOT,LINK,DEVICE"},
                 "SLOT LINK DEVICE\n"
                 "0 my\\x20disk \\x5cDevice\\x5cHarddisk0\\x5cPartition1\n"
                 "1 caf\\xe9 \\x5cDevice\\x5cHarddisk0\\x5cPartition2\n"
                 "2 t\\x01u \\x5cDevice\\x5cHarddisk0\\x5cPartition3\n"
                 "3 q\"$`\\x5c \\x5cDevice\\x5cHarddisk0\\x5cPartition4\n"},
        FormCase{"ListRawNoHeadings", {"list", "-rn", "-o", "disk,slot"},
                 "PhysicalDrive0 0\nPhysicalDrive0 1\nPhysicalDrive0 2\nPhysicalDrive0 3\n"},
        // Pairs: '"', '\', '$' and '`' escaped besides the special bytes.
        FormCase{"ListPairs",
                 {"list", "-P", "-o", "slot,link"},
                 "SLOT=\"0\" LINK=\"my disk\"\n"
                 "SLOT=\"1\" LINK=\"caf\\xe9\"\n"
                 "SLOT=\"2\" LINK=\"t\\x01u\"\n"
                 "SLOT=\"3\" LINK=\"q\\x22\\x24\\x60\\x5c\"\n"},
        // Each row of the scripted forms carries its name.
        FormCase{"LinksRaw",
                 {"links", "-r", "-n", "-o", "name,letter"},
                 "PhysicalDrive0 no\nmy\\x20link no\n"},
        FormCase{"LinksPairs",
                 {"links", "-P", "-o", "TARGET,NAME"},
                 "TARGET=\"\\x5cDevice\\x5cHarddisk0\\x5cPartition0\" NAME=\"PhysicalDrive0\"\n"
                 "TARGET=\"\\x5cDevice\\x5cHarddisk0\\x5cPartition1\" NAME=\"my link\"\n"},
        FormCase{"MachineDisksPairs",
                 {"machine", "disks", "-P", "-o", "disk,sector_size,tracks_per_cyl,sectors_per_track"},
                 "DISK=\"0\" SECTOR_SIZE=\"512\" TRACKS_PER_CYL=\"255\" SECTORS_PER_TRACK=\"63\"\n"},
        FormCase{"MachineDisksNoHeadings", {"machine", "disks", "-n", "-o", "sector_size,disk"},
                 "512          0\n"},
        // The subkeys are rows of the scripted forms.
        FormCase{"RegListPairs",
                 {"reg", "list", "-P", "HKLM\\SOFTWARE\\Forms"},
                 "NAME=\"Sub key\\x5c\" TYPE=\"key\" SIZE=\"\" DATA=\"\"\n"
                 "NAME=\"a b\" TYPE=\"sz\" SIZE=\"6\" DATA=\"x \\x22y\\x22\"\n"},
        FormCase{"RegListRaw",
                 {"reg", "list", "-r", "-o", "name,type", "HKLM\\SOFTWARE\\Forms"},
                 "NAME TYPE\nSub\\x20key\\x5c key\na\\x20b sz\n"}),
    [](const ::testing::TestParamInfo<FormCase> &info) { return info.param.label; });

struct UnknownColumnCase {
    std::string label;
    std::vector<std::string> args;
    std::string columns; // as the message lists them
};

class UnknownColumn : public ToolTest, public ::testing::WithParamInterface<UnknownColumnCase> {};

TEST_P(UnknownColumn, IsAUsageErrorNamingTheColumns) {
    const ToolRun run = Tobj(GetParam().args);
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("unknown column 'nope' (columns: " + GetParam().columns + ")"),
              std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Listings, UnknownColumn,
    ::testing::Values(
        UnknownColumnCase{"List", {"list", "-o", "slot,nope"},
                          "DISK,SLOT,PART,OFFSET,LENGTH,DEVICE,ELIGIBLE,LINK"},
        UnknownColumnCase{"Links", {"links", "-r", "-o", "nope"}, "NAME,LETTER,TARGET"},
        UnknownColumnCase{"MachineDisks", {"machine", "disks", "--output", "nope"},
                          "DISK,SECTOR_SIZE,TRACKS_PER_CYL,SECTORS_PER_TRACK,PATH"},
        UnknownColumnCase{"RegList", {"reg", "list", "-o", "nope", "HKLM"}, "NAME,TYPE,SIZE,DATA"},
        UnknownColumnCase{"ClusterStatus", {"cluster", "status", "-o", "nope"}, "NODE,NAME,ADDRESS,LOCAL"},
        UnknownColumnCase{"Notify", {"notify", "-o", "nope"},
                          "NODE,NAME,ADDRESS,LOCAL,REACHABLE,COMPUTER_NAME,LINK_MANAGER"}),
    [](const ::testing::TestParamInfo<UnknownColumnCase> &info) { return info.param.label; });

// The forms exclude each other and JSON, and a scripted form keeps its
// standard output for the table: the lines around it go to standard error.
TEST_F(ToolTest, FormsExcludeEachOtherAndJson) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"list", "-r", "-P"}, {"list", "--json", "-n"},
          {"links", "--json", "-o", "name"}, {"machine", "disks", "--json", "--pairs"}}) {
        const ToolRun run = Tobj(args);
        EXPECT_EQ(run.code, 2) << args[0] << " " << args[1] << ": " << run.err;
        EXPECT_NE(run.err.find("excludes"), std::string::npos) << run.err;
    }
}

TEST_F(ToolTest, ScriptedFormsPutTheLinesAroundTheTableOnStandardError) {
    diskimage::Image image(512, 0);
    image.Standard({{.stamp = "one"}});
    ASSERT_EQ(AddWithTool(image, "disk0.img"), "PhysicalDrive0");
    const ToolRun scan = Tobj({"scan", "0", "-P", "-o", "slot,link"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    EXPECT_EQ(scan.out, "SLOT=\"0\" LINK=\"one\"\n");
    EXPECT_EQ(scan.err.rfind("PhysicalDrive0 (disk 0), signature 0x", 0), 0u) << scan.err;

    const ToolRun aligned = Tobj({"scan", "0", "-o", "SLOT"});
    EXPECT_EQ(aligned.out.rfind("PhysicalDrive0 (disk 0), signature 0x", 0), 0u) << aligned.out;
    EXPECT_NE(aligned.out.find("\nSLOT\n0\n"), std::string::npos) << aligned.out;
}

} // namespace
} // namespace tooltest
