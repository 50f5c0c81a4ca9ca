// The record of one disk: QueryOpenPhysicalDisk with each of its failures and
// the names it refuses, and the release of a record or an inventory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "inventory_test_util.h"
#include "tobjplat/node/machine.h"

namespace invtest {
namespace {

namespace fault = tobjplat::fault;

using DiskRecordTest = InventoryTest;

TEST_F(DiskRecordTest, OpensTheDiskWithItsGeometryAndNoSlots) {
    // A two-digit number and a sector size other than 512 show that both values are really read,
    // the one from the name and the other from the disk.
    AddDisk(StandardImage(RawDrives(1), 4096), "disk12.img", 12);
    // The record points at this array, so the array must outlive the record; as it is on the
    // stack, the release must not try to free it either.
    char name[] = "PhysicalDrive12";
    DISKINFO *disk = QueryOpenPhysicalDisk(name);
    ASSERT_NE(disk, nullptr);
    EXPECT_NE(disk->hDisk, INVALID_HANDLE_VALUE);
    EXPECT_EQ(disk->pszDiskName, name) << "the record keeps the caller's very pointer";
    EXPECT_EQ(disk->nDiskNumber, 12);
    EXPECT_EQ(disk->Geometry.BytesPerSector, 4096u);
    EXPECT_EQ(disk->Geometry.TracksPerCylinder, tobjplat::kDefaultTracksPerCylinder);
    EXPECT_EQ(disk->Geometry.SectorsPerTrack, tobjplat::kDefaultSectorsPerTrack);
    EXPECT_EQ(disk->Geometry.MediaType, FixedMedia);
    EXPECT_NE(disk->pSector, nullptr);
    EXPECT_EQ(disk->nSlots, 0u);
    EXPECT_EQ(disk->nValidSlots, 0u);
    EXPECT_EQ(disk->pSlots, nullptr);
    EXPECT_EQ(disk->pNext, nullptr);
    EXPECT_EQ(disk->pNameBuffer, nullptr);
    EXPECT_EQ(disk->bRenumber, 0u);
    EXPECT_EQ(disk->dwSignature, 0u);
    EXPECT_EQ(disk->dwReserved, 0u);
    // The sector buffer holds a whole sector: the first byte and the last.
    disk->pSector[0] = 1;
    // With 4096-byte sectors, index 4095 is the last byte; a buffer sized for 512 would be overrun
    // here, which the sanitizer run reports.
    disk->pSector[4095] = 1;
    EXPECT_FALSE(Log().Exists()) << "a successful open logs nothing";

    const unsigned closes = fault::Calls(Fn::CloseHandle);
    DeleteAllDiskInfo(disk);
    EXPECT_EQ(fault::Calls(Fn::CloseHandle) - closes, 1u) << "freeing closes the handle";
    EXPECT_STREQ(name, "PhysicalDrive12") << "the caller's name is left alone";
}

TEST_F(DiskRecordTest, DiskNumberComesFromTheDigitsOfTheName) {
    AddDisk(StandardImage(RawDrives(1)), "disk3.img", 3);
    // A second name for the same disk, in lower case and with leading zeros: 0003 must be read as
    // 3.
    DefineName("physicaldrive0003", "\\Device\\Harddisk3\\Partition0");
    Disks disk(QueryOpenPhysicalDisk("physicaldrive0003"));
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->nDiskNumber, 3);
}

TEST_F(DiskRecordTest, NameOfNoDiskLogsTheOpenError) {
    // The form of the name is good, so the error comes from the open itself: 2 is
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(QueryOpenPhysicalDisk("PhysicalDrive7"), nullptr);
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{"Error opening physical disk PhysicalDrive7 (Error 2)\n"}));
}

TEST_F(DiskRecordTest, DiskWhoseBackingFileIsGoneCannotBeOpened) {
    AddDisk(StandardImage(RawDrives(1)), "disk0.img", 0);
    // Here the name is defined and only the image behind it is missing, yet the open gives the
    // same code as for an unknown name.
    ASSERT_EQ(std::remove(ImagePath("disk0.img").c_str()), 0);
    EXPECT_EQ(QueryOpenPhysicalDisk("PhysicalDrive0"), nullptr);
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{"Error opening physical disk PhysicalDrive0 (Error 2)\n"}));
}

// A failure after the open: its message (none for ""), and the handle closed.
struct OpenFailureCase {
    const char *name;
    Fn fn;
    // Which call of fn fails, counted from 1: for HeapAlloc the first is the record and the second
    // the sector buffer.
    unsigned nth;
    DWORD error;
    const char *message;
};

class QueryOpenFailure : public InventoryTest,
                         public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(QueryOpenFailure, GivesNullWithTheHandleClosed) {
    const OpenFailureCase &c = GetParam();
    AddDisk(StandardImage(RawDrives(1)), "disk0.img", 0);
    fault::FailCall(c.fn, c.nth, c.error);
    EXPECT_EQ(QueryOpenPhysicalDisk("PhysicalDrive0"), nullptr);
    // Shows that the armed call was reached; without this check a null with some other cause would
    // pass as well.
    EXPECT_EQ(fault::Fired(c.fn), 1u);
    EXPECT_EQ(fault::Calls(Fn::CreateFileA), 1u);
    EXPECT_EQ(fault::Calls(Fn::CloseHandle), 1u);
    if (c.message[0] == '\0')
        EXPECT_FALSE(Log().Exists());
    else
        EXPECT_EQ(LogTexts(), (std::vector<std::string>{c.message}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, QueryOpenFailure,
    ::testing::Values(
        OpenFailureCase{"RecordAllocation", Fn::HeapAlloc, 1, ERROR_NOT_ENOUGH_MEMORY,
                        "Error in malloc of DISKINFO structure\n"},
        OpenFailureCase{"GeometryRequest", Fn::DeviceIoControl, 1, ERROR_NOT_READY,
                        "Error in IO Control call for disk PhysicalDrive0 (Error 21)\n"},
        OpenFailureCase{"SectorBufferAllocation", Fn::HeapAlloc, 2, ERROR_NOT_ENOUGH_MEMORY, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Names the record can't be made from are refused before any open, with the
// code of the reason; the others are opened (and here name no disk: code 2).
struct NameCase {
    // Names the test, because gtest accepts neither an empty name nor a dash, and both occur among
    // the device names tried.
    const char *label;
    std::string name;
    // Also tells whether an open is expected: ERROR_FILE_NOT_FOUND marks a name of good form,
    // which reaches CreateFileA and fails there, while the other codes come without any open.
    DWORD error;
};

class QueryOpenName : public InventoryTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(QueryOpenName, IsRefusedOrOpenedByItsForm) {
    const NameCase &c = GetParam();
    EXPECT_EQ(QueryOpenPhysicalDisk(c.name.c_str()), nullptr);
    EXPECT_EQ(fault::Calls(Fn::CreateFileA), c.error == ERROR_FILE_NOT_FOUND ? 1u : 0u);
    // A refusal and a failed open share one message text, so only the code in it tells them apart.
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Error opening physical disk " + c.name +
                                                    " (Error " + std::to_string(c.error) +
                                                    ")\n"}));
}

// The number must fit a LONG: 2147483647 is opened, one more is refused. The longest name has 95
// characters, 13 of prefix, 81 zeros and the 9; one more zero is too long, though the value is
// still 9, so length alone decides. The 300 letters P break both the form and the length and get
// the length's code, so that rule comes first.
INSTANTIATE_TEST_SUITE_P(
    Names, QueryOpenName,
    ::testing::Values(
        NameCase{"PrefixOnly", "PhysicalDrive", ERROR_INVALID_NAME},
        NameCase{"TrailingLetter", "PhysicalDrive1a", ERROR_INVALID_NAME},
        NameCase{"OtherDevice", "Harddisk0", ERROR_INVALID_NAME},
        NameCase{"LetterForNumber", "PhysicalDriveX", ERROR_INVALID_NAME},
        NameCase{"Sign", "PhysicalDrive-1", ERROR_INVALID_NAME},
        NameCase{"Empty", "", ERROR_INVALID_NAME},
        NameCase{"NumberAboveLong", "PhysicalDrive2147483648", ERROR_INVALID_NAME},
        NameCase{"LargestLong", "PhysicalDrive2147483647", ERROR_FILE_NOT_FOUND},
        NameCase{"Longest", "PhysicalDrive" + std::string(81, '0') + "9", ERROR_FILE_NOT_FOUND},
        NameCase{"OneTooLong", "PhysicalDrive" + std::string(82, '0') + "9",
                 ERROR_FILENAME_EXCED_RANGE},
        NameCase{"FarTooLong", std::string(300, 'P'), ERROR_FILENAME_EXCED_RANGE}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(DiskRecordTest, DeleteAllDiskInfoOfNullDoesNothing) {
    DeleteAllDiskInfo(nullptr);
    EXPECT_EQ(fault::Calls(Fn::CloseHandle), 0u);
    EXPECT_FALSE(Log().Exists());
}

TEST_F(DiskRecordTest, ScannedRecordIsFreedWithItsSlots) {
    AddDisk(StandardImage(RawDrives(2)), "disk0.img", 0);
    char name[] = "PhysicalDrive0";
    DISKINFO *disk = QueryOpenPhysicalDisk(name);
    ASSERT_NE(disk, nullptr);
    // The scan leaves its slots in the record, so the single release below has to cover them as
    // well as the handle and the sector buffer.
    ASSERT_NE(QueryDiskPartitions(disk), nullptr);
    const unsigned closes = fault::Calls(Fn::CloseHandle);
    DeleteAllDiskInfo(disk); // the sanitizer run holds that nothing leaks
    EXPECT_EQ(fault::Calls(Fn::CloseHandle) - closes, 1u);
    EXPECT_STREQ(name, "PhysicalDrive0");
}

} // namespace
} // namespace invtest
