// tobj suppress: the disk registry value (written here as a fixture) loses the
// drive letters of the eligible partitions once; every failure says why on
// standard error and where the log is.
#include <gtest/gtest.h>

#include <windows.h>

#include "diskimage/bytes.h"
#include "diskimage/image.h"
#include "kit/disk_registry.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;
using kit::DiskRegistryEntry;

constexpr char kDiskKey[] = "SYSTEM\\Disk";
constexpr char kInformation[] = "Information";
constexpr uint32_t kSignature = 0x5EED0A0Bu;

class SuppressTest : public ToolTest {
protected:
    static HKEY MakeDiskKey() {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDiskKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    static void SetInformation(const std::vector<uint8_t> &bytes) {
        HKEY key = MakeDiskKey();
        EXPECT_EQ(RegSetValueExA(key, kInformation, 0, REG_BINARY, bytes.data(),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static std::vector<uint8_t> Information() {
        HKEY key = MakeDiskKey();
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExA(key, kInformation, nullptr, nullptr, nullptr, &size),
                  ERROR_SUCCESS);
        std::vector<uint8_t> bytes(size);
        EXPECT_EQ(RegQueryValueExA(key, kInformation, nullptr, nullptr, bytes.data(), &size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        return bytes;
    }
    // A disk of two raw logical drives; gives the registry entries of both,
    // with drive letters assigned.
    std::vector<DiskRegistryEntry> AddTwoDriveDisk() {
        diskimage::Image image(512, 0);
        const std::vector<diskimage::Placed> placed = image.Standard({{}, {}});
        image.SetDiskSignature(kSignature);
        AddWithTool(image, "disk.img");
        std::vector<DiskRegistryEntry> entries;
        for (const diskimage::Placed &p : placed)
            entries.push_back({static_cast<int64_t>(p.start * 512),
                               static_cast<int64_t>(uint64_t{p.sectors} * 512),
                               static_cast<uint8_t>('E' + entries.size()), 1});
        return entries;
    }
    // The lines of a failure: the reason first, the log's path last.
    void ExpectFailure(const ToolRun &run, const std::string &reason) {
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("tobj: DiskKeyUpdate gave 0: " + reason + "\n", 0), 0u) << run.err;
        const std::string log_line = "tobj: log: " + root() + "/bin/tobj.log\n";
        ASSERT_GE(run.err.size(), log_line.size());
        EXPECT_EQ(run.err.substr(run.err.size() - log_line.size()), log_line) << run.err;
    }
};

TEST_F(SuppressTest, SwitchesOffTheLettersOnceThenLeavesTheValueAlone) {
    std::vector<DiskRegistryEntry> entries = AddTwoDriveDisk();
    DiskRegistryEntry elsewhere = entries[1];
    elsewhere.start += 512; // the place of no eligible partition
    kit::DiskRegistryPlaces at;
    const std::vector<uint8_t> before =
        kit::DiskRegistryValue({{kSignature, {entries[0], elsewhere}}}, 24, &at);
    SetInformation(before);

    const ToolRun run = Tobj({"suppress"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out,
              "disk registry rewritten: drive letters switched off for the eligible partitions\n");
    const std::vector<uint8_t> after = Information();
    EXPECT_EQ(kit::DifferingBytes(before, after), at.LetterBytes({0}));
    EXPECT_TRUE(ToolLog().Has("Writing the disk key\n")) << ToolLog().Raw();

    const ToolRun again = Tobj({"suppress"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out,
              "disk registry unchanged: no eligible partition had a drive letter assigned\n");
    EXPECT_EQ(Information(), after);
    EXPECT_TRUE(ToolLog().Has("No Write of the disk key\n")) << ToolLog().Raw();
}

TEST_F(SuppressTest, JsonSaysWhetherTheValueChanged) {
    const std::vector<DiskRegistryEntry> entries = AddTwoDriveDisk();
    SetInformation(kit::DiskRegistryValue({{kSignature, entries}}));
    EXPECT_EQ(ParseJson(Tobj({"suppress", "--json"})), (Json{{"result", 1}, {"changed", true}}));
    EXPECT_EQ(ParseJson(Tobj({"suppress", "--json"})), (Json{{"result", 1}, {"changed", false}}));
}

TEST_F(SuppressTest, MissingKeyFailsAndSaysSo) {
    AddTwoDriveDisk();
    ExpectFailure(Tobj({"suppress"}),
                  "the key HKEY_LOCAL_MACHINE\\SYSTEM\\Disk can't be opened (error 2)");
}

TEST_F(SuppressTest, MissingValueFailsAndSaysSo) {
    AddTwoDriveDisk();
    RegCloseKey(MakeDiskKey());
    ExpectFailure(Tobj({"suppress"}),
                  "HKEY_LOCAL_MACHINE\\SYSTEM\\Disk value Information can't be read (error 2)");
}

TEST_F(SuppressTest, CorruptValueFailsWithTheLogsReasonAndIsLeftAsItWas) {
    const std::vector<DiskRegistryEntry> entries = AddTwoDriveDisk();
    kit::DiskRegistryPlaces at;
    std::vector<uint8_t> value = kit::DiskRegistryValue({{kSignature, entries}}, 0, &at);
    diskimage::Put16(&value[at.descriptions[0]], 3); // one entry more than the bytes hold
    SetInformation(value);
    const ToolRun run = Tobj({"suppress"});
    ExpectFailure(run, "HKEY_LOCAL_MACHINE\\SYSTEM\\Disk value Information could not be updated");
    const std::string reason = "Disk key refused: disk description 1 of 1 runs past the " +
                               std::to_string(value.size()) + " bytes read\n";
    EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    EXPECT_EQ(Information(), value);
}

TEST_F(SuppressTest, WithoutDisksItFailsAndSaysSo) {
    SetInformation(kit::DiskRegistryValue({}));
    const ToolRun run = Tobj({"suppress"});
    ExpectFailure(run, "no disk holds an eligible raw logical partition");
    EXPECT_NE(run.err.find("Error obtaining physical drives\n"), std::string::npos) << run.err;
}

} // namespace
} // namespace tooltest
