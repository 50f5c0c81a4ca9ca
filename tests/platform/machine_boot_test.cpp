// The boot of a node: PhysicalDrive names, drive letters by the disk registry
// (sticky, switched off, recorded), and the persistent DOS device definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disk_access.h"
#include "formats/disk_registry.h"
#include "kit/dos_table.h"
#include "kit/machine_test.h"
#include "tobjplat/node/boot.h"
#include "tobjplat/win32/dosdev.h"
#include "tobjplat/node/machine.h"
#include "tobjplat/win32/registry.h"

namespace {

using Names = std::vector<std::string>;
using tobjplat::BootReport;
using Bytes = std::vector<uint8_t>;

constexpr char kDosDevices[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\DOS Devices";

// Part(0, 2) gives "\Device\Harddisk0\Partition2"; partition 0 stands for the whole disk.
std::string Part(int disk, int partition) {
    return "\\Device\\Harddisk" + std::to_string(disk) + "\\Partition" + std::to_string(partition);
}

class MachineBoot : public kit::MachineTest {
protected:
    // A disk with logical drives of the given types (64 sectors each).
    int AddLogicals(const std::string &name, const std::vector<uint8_t> &types,
                    uint32_t signature, int number = -1) {
        // The drives become partitions 1, 2 and so on in the order of types, whether or not a type
        // is recognized. The default number -1 lets the node choose the lowest free one.
        kit::Image image(512, 64);
        std::vector<kit::Logical> drives;
        for (uint8_t type : types)
            drives.push_back(kit::Logical{type, 64});
        image.Standard(drives, 64, 64);
        image.SetDiskSignature(signature);
        return AddDisk(image, name, number);
    }

    BootReport Boot() {
        BootReport report;
        EXPECT_EQ(tobjplat::MachineBoot(&report), ERROR_SUCCESS);
        return report;
    }

    // The letter names and their targets, in table order.
    static std::vector<std::pair<std::string, Names>> Letters() {
        // The order is that of the DOS table, not of the alphabet: a boot defines letters disk by
        // disk, so E: can come before C:.
        std::vector<std::pair<std::string, Names>> letters;
        for (const std::string &name : kit::DosQuery(nullptr))
            if (name.size() == 2 && name[1] == ':')
                letters.emplace_back(name, kit::DosQuery(name.c_str()));
        return letters;
    }

    static Bytes Information(LONG *result = nullptr) {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\Disk", &key);
        DWORD size = 0;
        // The first query passes no buffer and learns the size; the second fetches the bytes. Each
        // step runs if the one before it succeeded, and rc keeps the first error.
        if (rc == ERROR_SUCCESS)
            rc = RegQueryValueExA(key, "Information", nullptr, nullptr, nullptr, &size);
        Bytes data(size);
        DWORD type = 0;
        if (rc == ERROR_SUCCESS)
            rc = RegQueryValueExA(key, "Information", nullptr, &type, data.data(), &size);
        if (rc == ERROR_SUCCESS) {
            EXPECT_EQ(type, REG_BINARY);
        }
        RegCloseKey(key);
        if (result)
            *result = rc;
        return data;
    }

    static void SetInformation(const Bytes &data) {
        HKEY key = nullptr;
        // Creates the key if it is absent, so a test can plant a value before the first boot. A
        // failing ASSERT in here leaves this helper, not the test that called it.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Disk", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, "Information", 0, REG_BINARY, data.data(),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    static tobjplat::diskreg::Registry DecodedInformation() {
        tobjplat::diskreg::Registry registry;
        EXPECT_EQ(tobjplat::diskreg::Decode(Information(), &registry).error, ERROR_SUCCESS);
        return registry;
    }

    static void SetDosDevice(const char *name, DWORD type, const std::string &data) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDosDevices, 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The data goes in at its exact length with no terminator added, so a caller that wants
        // one must include it in the string.
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(data.data()),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

using LetterTable = std::vector<std::pair<std::string, Names>>;

TEST_F(MachineBoot, RecognizedPartitionsGetLettersAndAnUnknownTypeNone) {
    AddLogicals("a.img", {6, 6, 0x83}, 0xA1A1A1A1);
    const BootReport report = Boot();
    EXPECT_EQ(kit::DosQuery(nullptr), (Names{"PhysicalDrive0", "C:", "D:"}));
    EXPECT_EQ(Letters(), (LetterTable{{"C:", {Part(0, 1)}}, {"D:", {Part(0, 2)}}}));
    // The three are PhysicalDrive0, C: and D:, in the order they were defined. The partition of
    // type 0x83 adds none.
    ASSERT_EQ(report.defined.size(), 3u);
    EXPECT_EQ(report.defined[0].source, tobjplat::BootDefinition::Source::Disk);
    EXPECT_EQ(report.defined[2].name, "D:");
    EXPECT_EQ(report.defined[2].source, tobjplat::BootDefinition::Source::DriveLetter);
    EXPECT_TRUE(report.disk_registry_written);

    const BootReport again = Boot();
    EXPECT_EQ(Letters(), (LetterTable{{"C:", {Part(0, 1)}}, {"D:", {Part(0, 2)}}}))
        << "a second boot gives the same letters";
    EXPECT_FALSE(again.disk_registry_written) << "nothing new to record";
}

TEST_F(MachineBoot, LettersGoInDiskOrderThenPartitionOrderOverEveryRecognizedType) {
    // Type 0x83 gets no letter but still counts as partition 1, so C: goes to partition 2.
    AddLogicals("a.img", {0x83, 7, 0x0C}, 1);
    // Four primary entries become partitions 1 to 4. The third, type 0x82, is passed over without
    // a gap in the letters: the first two take E: and F:, and partition 4 takes G:.
    kit::Image image(512, 512);
    image.SetEntry(0, 0, kit::TableEntry{0, 0x0B, 64, 64});
    image.SetEntry(0, 1, kit::TableEntry{0, 0x0E, 128, 64});
    image.SetEntry(0, 2, kit::TableEntry{0, 0x82, 192, 64});
    image.SetEntry(0, 3, kit::TableEntry{0, 0x01, 256, 64});
    image.SetDiskSignature(2);
    AddDisk(image, "b.img");
    Boot();
    EXPECT_EQ(Letters(), (LetterTable{{"C:", {Part(0, 2)}},
                                      {"D:", {Part(0, 3)}},
                                      {"E:", {Part(1, 1)}},
                                      {"F:", {Part(1, 2)}},
                                      {"G:", {Part(1, 4)}}}));
}

TEST_F(MachineBoot, ClearsTheTableAndTheNumberOverridesFirst) {
    const int disk = AddLogicals("a.img", {6, 6}, 5);
    // Leftovers for the boot to clear: a stray name, a wrong target in front of PhysicalDrive0,
    // and an override to 9. If the override were still in force when letters are given out, C:
    // would point to partition 9.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Link", Part(disk, 1).c_str()));
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "PhysicalDrive0", "\\Device\\Floppy0"));
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(disk, 4, 9), ERROR_SUCCESS);
    Boot();
    EXPECT_EQ(kit::DosQuery(nullptr), (Names{"PhysicalDrive0", "C:", "D:"}));
    EXPECT_EQ(kit::DosQuery("PhysicalDrive0"), Names{Part(0, 0)});
    EXPECT_EQ(kit::DosQuery("C:"), Names{Part(0, 1)}) << "partitions are numbered afresh";
    const HANDLE h = plat_test::OpenDisk(disk, GENERIC_READ);
    plat_test::DriveLayout layout;
    DWORD error = 0;
    ASSERT_TRUE(plat_test::GetLayout(h, &layout, &error)) << error;
    EXPECT_EQ(layout.entries[4].PartitionNumber, 1u);
    CloseHandle(h);
}

TEST_F(MachineBoot, RecordedLettersStickWhenADiskComesInFront) {
    AddLogicals("a.img", {6, 6}, 0xAAAA, 1);
    EXPECT_TRUE(Boot().disk_registry_written);
    EXPECT_EQ(Letters(), (LetterTable{{"C:", {Part(1, 1)}}, {"D:", {Part(1, 2)}}}));

    // The new disk takes number 0, in front of the recorded one. Letters given afresh would move
    // C: to it; since C: and D: are recorded for signature 0xAAAA, it gets the next free letter,
    // E:.
    AddLogicals("b.img", {6}, 0xBBBB, 0);
    EXPECT_TRUE(Boot().disk_registry_written) << "the new disk is recorded";
    EXPECT_EQ(Letters(), (LetterTable{{"E:", {Part(0, 1)}},
                                      {"C:", {Part(1, 1)}},
                                      {"D:", {Part(1, 2)}}}));
    const tobjplat::diskreg::Registry registry = DecodedInformation();
    ASSERT_EQ(registry.disks.size(), 2u);
    // The record keeps the order in which disks were first seen, not that of their numbers: the
    // new disk comes second although it is disk 0.
    EXPECT_EQ(registry.disks[0].signature, 0xAAAAu);
    EXPECT_EQ(registry.disks[1].signature, 0xBBBBu);
    ASSERT_EQ(registry.disks[1].partitions.size(), 1u);
    EXPECT_EQ(registry.disks[1].partitions[0].drive_letter, 'E');
    // The drive starts at sector 128, which is byte 65536, and its 64 sectors make 32768 bytes.
    EXPECT_EQ(registry.disks[1].partitions[0].starting_offset, 128u * 512);
    EXPECT_EQ(registry.disks[1].partitions[0].length, 64u * 512);

    EXPECT_FALSE(Boot().disk_registry_written);
    EXPECT_EQ(Letters().size(), 3u);
    EXPECT_EQ(kit::DosQuery("E:"), Names{Part(0, 1)});
}

// What DiskKeyUpdate does to the value: AssignDriveLetter and DriveLetter 0.
TEST_F(MachineBoot, AnAssignmentSwitchedOffKeepsThePartitionWithoutALetterAcrossBoots) {
    AddLogicals("a.img", {6, 6, 6}, 0x51);
    Boot();
    const Bytes recorded = Information();
    tobjplat::diskreg::Registry registry = DecodedInformation();
    ASSERT_EQ(registry.disks.size(), 1u);
    ASSERT_EQ(registry.disks[0].partitions.size(), 3u);
    // Steps over the first partition's record of 52 bytes. The check for 'D' proves that the
    // offset lands on the second partition before its two bytes are cleared.
    const size_t entry = tobjplat::diskreg::kHeaderSize + 4 + 8 + 52; // the second one
    ASSERT_EQ(recorded[entry + 40], 'D');
    Bytes off = recorded;
    off[entry + 40] = 0;
    off[entry + 41] = 0;
    SetInformation(off);

    // One boot is not enough: a letter written back by the first would show in the second. The
    // third partition keeps E: and does not move up to the free D:.
    for (int boot = 0; boot < 2; ++boot) {
        const BootReport report = Boot();
        EXPECT_EQ(Letters(), (LetterTable{{"C:", {Part(0, 1)}}, {"E:", {Part(0, 3)}}}))
            << "boot " << boot;
        EXPECT_FALSE(report.disk_registry_written);
        EXPECT_EQ(Information(), off) << "the value stays as it was";
    }
}

TEST_F(MachineBoot, APersistentDefinitionComesBackAfterBootUntilItsValueIsDeleted) {
    AddLogicals("a.img", {6, 6}, 9);
    // One value carries its terminator and the next does not; both must define their names. The
    // other two, of the wrong type and with no text, define nothing and account for the two notes.
    SetDosDevice("DbLink", REG_SZ, Part(0, 2) + std::string(1, '\0'));
    SetDosDevice("C:", REG_SZ, "\\Device\\Floppy0");
    SetDosDevice("Expand", REG_EXPAND_SZ, "%X%");
    SetDosDevice("Empty", REG_SZ, std::string(1, '\0'));
    BootReport report = Boot();
    EXPECT_EQ(kit::DosQuery("DbLink"), Names{Part(0, 2)});
    // DosQuery lists the current target first, so the registry's definition hides the partition's,
    // which stays beneath it.
    EXPECT_EQ(kit::DosQuery("C:"), (Names{"\\Device\\Floppy0", Part(0, 1)}))
        << "the definitions come after the letters, in front of them";
    EXPECT_EQ(kit::DosQuery("Expand"), Names{});
    EXPECT_EQ(kit::DosQuery("Empty"), Names{});
    EXPECT_EQ(report.notes.size(), 2u);
    EXPECT_EQ(report.defined.back().source, tobjplat::BootDefinition::Source::Registry);

    // This takes the name out of the live table and leaves the registry value alone, which is why
    // the next boot defines it again.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION |
                                     DDD_EXACT_MATCH_ON_REMOVE,
                                 "DbLink", Part(0, 2).c_str()));
    EXPECT_EQ(kit::DosQuery("DbLink"), Names{});
    Boot();
    EXPECT_EQ(kit::DosQuery("DbLink"), Names{Part(0, 2)}) << "the value defines it again";

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDosDevices, 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key, "DbLink"), ERROR_SUCCESS);
    RegCloseKey(key);
    Boot();
    EXPECT_EQ(kit::DosQuery("DbLink"), Names{}) << "gone once its value is deleted";
    EXPECT_EQ(kit::DosQuery("D:"), Names{Part(0, 2)});
}

TEST_F(MachineBoot, AnUndecodableDiskRegistryIsKeptAndReported) {
    AddLogicals("a.img", {6}, 3);
    const Bytes broken = {1, 2, 3};
    // Three bytes are too few to decode. The boot still gives out letters but records nothing,
    // since writing would replace the value it could not read.
    SetInformation(broken);
    const BootReport report = Boot();
    EXPECT_EQ(report.disk_registry_error, ERROR_INVALID_DATA);
    EXPECT_FALSE(report.disk_registry_written);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_EQ(Letters(), (LetterTable{{"C:", {Part(0, 1)}}})) << "letters as if none were recorded";
    EXPECT_EQ(Information(), broken);
}

TEST_F(MachineBoot, ADiskThatCannotBeReadGetsItsNameButNoLetters) {
    AddLogicals("a.img", {6}, 3);
    AddLogicals("b.img", {6}, 4);
    // The file goes but its entry in the disk table stays. The PhysicalDrive name comes from that
    // table, while letters need the partitions to be read, so C: falls to disk 1.
    std::filesystem::remove(ImagePath("a.img"));
    const BootReport report = Boot();
    EXPECT_EQ(kit::DosQuery(nullptr), (Names{"PhysicalDrive0", "PhysicalDrive1", "C:"}));
    EXPECT_EQ(kit::DosQuery("C:"), Names{Part(1, 1)});
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("PhysicalDrive0"), std::string::npos) << report.notes[0];
}

TEST_F(MachineBoot, TwoDisksOfOneSignatureEachKeepTheirOwnLetters) {
    kit::Image image(512, 64);
    image.Standard({{6, 64}}, 64, 64);
    // Signature, offset and length are all the same on both disks, so none of them tells the two
    // apart. The boot must still make two records and match each once; if both disks took the
    // first, both would claim C:.
    image.SetDiskSignature(0x5AFE);
    // Two copies: a node refuses the same file twice.
    for (const char *name : {"same.img", "copy.img"}) {
        image.Save(ImagePath(name));
        AddDiskFile(ImagePath(name));
    }
    // Adding a disk defines its PhysicalDrive name alone; letters come with the boot.
    EXPECT_EQ(Letters(), LetterTable{}) << "no letters before the first boot";
    Boot();
    EXPECT_EQ(Letters(), (LetterTable{{"C:", {Part(0, 1)}}, {"D:", {Part(1, 1)}}}));
    EXPECT_EQ(DecodedInformation().disks.size(), 2u);
    EXPECT_FALSE(Boot().disk_registry_written);
    EXPECT_EQ(Letters(), (LetterTable{{"C:", {Part(0, 1)}}, {"D:", {Part(1, 1)}}}));
}

TEST_F(MachineBoot, LettersEndAtZ) {
    // C: to Z: are 24 letters, so the 25th drive gets none. The boot still succeeds and names that
    // partition in a note.
    AddLogicals("a.img", std::vector<uint8_t>(25, 6), 8);
    const BootReport report = Boot();
    const LetterTable letters = Letters();
    ASSERT_EQ(letters.size(), 24u);
    EXPECT_EQ(letters.back(), (std::pair<std::string, Names>{"Z:", {Part(0, 24)}}));
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find(Part(0, 25)), std::string::npos) << report.notes[0];
}

TEST_F(MachineBoot, ABootWithoutANodeChangesNothing) {
    std::filesystem::remove(root() + "/machine.db");
    BootReport report;
    // A note put in beforehand shows that a failed boot leaves the caller's report as it was, not
    // even clearing it.
    report.notes.push_back("kept");
    EXPECT_EQ(tobjplat::MachineBoot(&report), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(report.notes, Names{"kept"});
}

} // namespace
