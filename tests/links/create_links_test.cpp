// Link creation: a caller's requested names written into the stamps of one
// disk and defined as links, the state each kind of failure leaves, and the
// names that may not become links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit/link_name_cases.h"
#include "links/links_private.h"
#include "naming_test_util.h"
#include "tobjplat/node/machine.h"

namespace linktest {
namespace {

namespace fault = tobjplat::fault;

// Runs CreateLinksFromGUI on prepared disks and compares five traces of each call: the return
// value, the slot fields of the record, the stamp sector, the link's targets and the new log
// lines. A test builds its disk and inventory first, puts requests into the record's slots, takes
// a log mark where it checks the log, and arms a platform fault last, so that the setup's own
// calls neither trigger nor count towards it. Table-driven suites vary the fault or the name on
// the same two-drive disk, and a sweep at the end moves one fault through the successive calls of
// a function.
const std::string kMarking = "Error Marking partition\n";

// The fixture builds nothing by itself: a test that uses disk_, record_, Slot or Request calls
// SetUpTwoDrives first. Tests that need another layout add their own disk and keep a local
// inventory.
class CreateLinksTest : public NamingTest {
protected:
    // Disk 0 with two raw drives: the first stamped OLD and linked, the second
    // without a stamp; the inventory of the node.
    void SetUpTwoDrives() {
        // Order matters here: the stamp and the link exist before the inventory is taken, which is
        // why the record is expected to show slot 0 as linked under OLD. A link defined after the
        // scan would not be in it.
        disk_ = AddStampedDisk({"OLD", std::nullopt});
        Define("OLD", PathOf(disk_, 0));
        inventory_.reset(GetTarvexObjects());
        ASSERT_NE(inventory_, nullptr);
        record_ = DiskOf(inventory_.get(), disk_);
        ASSERT_NE(record_, nullptr);
        ASSERT_EQ(record_->nSlots, 2u);
        ASSERT_EQ(record_->pSlots[0].bLinked, 1u);
        ASSERT_STREQ(record_->pSlots[0].szLinkName, "OLD");
    }
    PARTINFO &Slot(size_t k) { return record_->pSlots[k]; }
    // snprintf cuts the name to the field and ends it with a NUL, so a request made here holds at
    // most 127 characters. Tests that need a field without a terminator fill it themselves.
    void Request(size_t k, const char *name) {
        std::snprintf(Slot(k).szNewLinkName, sizeof Slot(k).szNewLinkName, "%s", name);
    }

    // Number of the disk made by SetUpTwoDrives, -1 until then.
    int disk_ = -1;
    Inventory inventory_;
    // Looked up in inventory_ and not owned. Whoever resets inventory_ has to look the record up
    // again, as the sweep does in each run.
    DISKINFO *record_ = nullptr;
};

TEST_F(CreateLinksTest, NullDiskGivesZeroAndLogsNothing) {
    EXPECT_EQ(CreateLinksFromGUI(nullptr), 0);
    EXPECT_FALSE(Log().Exists());
}

// OLD is mapped twice to the same path. One removal leaves a single target, which is what the
// check on OLD expects; removing until nothing is left would give an empty list.
TEST_F(CreateLinksTest, RenamingRemovesTheOldMappingOnceStampsAndDefinesTheNewName) {
    SetUpTwoDrives();
    const std::string path = PathOf(disk_, 0);
    Define("OLD", path); // a second mapping of the pair: only one goes
    const std::vector<uint8_t> before = StampSector(disk_, 0);
    Request(0, "NEW");
    const size_t mark = LogMark();

    EXPECT_EQ(CreateLinksFromGUI(record_), 1);

    EXPECT_EQ(Targets("OLD"), Strings{path});
    EXPECT_EQ(Targets("NEW"), Strings{path});
    EXPECT_STREQ(Slot(0).szPrevLinkName, "OLD");
    EXPECT_STREQ(Slot(0).szLinkName, "NEW");
    EXPECT_STREQ(Slot(0).szNewLinkName, "");
    EXPECT_EQ(Slot(0).bLinked, 1u);
    EXPECT_EQ(Slot(0).bMark, 0u);
    EXPECT_EQ(record_->hDisk, INVALID_HANDLE_VALUE);
    EXPECT_EQ(StampOf(disk_, 0), "NEW");
    const std::vector<uint8_t> after = StampSector(disk_, 0);
    // The stamp covers bytes 0 to 135: 7 bytes of TVXLINK, then 129 bytes that hold the name and
    // zeros. Byte 135 is the last of them and the comparison starts right behind it.
    EXPECT_EQ(after[135], 0);
    EXPECT_TRUE(std::equal(before.begin() + 136, before.end(), after.begin() + 136))
        << "the stamp changes the first 136 bytes only";
    // One line in all: taking the old mapping away writes nothing to the log.
    EXPECT_EQ(LogSince(mark), Strings{Created("NEW", path)});
    EXPECT_EQ(StampOf(disk_, 1), kNoStamp) << "the slot without a request is untouched";
}

TEST_F(CreateLinksTest, MarkWithAnEmptyNameTakesTheNameAway) {
    SetUpTwoDrives();
    // With szNewLinkName empty, bMark alone makes the slot a request. Without it the slot would
    // count as having none and would be passed over.
    Slot(0).bMark = 1;
    const size_t mark = LogMark();

    EXPECT_EQ(CreateLinksFromGUI(record_), 1);

    EXPECT_EQ(Targets("OLD"), Strings{});
    EXPECT_STREQ(Slot(0).szLinkName, "");
    EXPECT_STREQ(Slot(0).szPrevLinkName, "OLD");
    EXPECT_EQ(Slot(0).bLinked, 0u);
    EXPECT_EQ(Slot(0).bMark, 0u);
    const std::vector<uint8_t> sector = StampSector(disk_, 0);
    EXPECT_EQ(std::string(sector.begin(), sector.begin() + 7), "TVXLINK");
    // The signature stays and everything behind it in the stamp is zeroed: 136 - 7 = 129 bytes.
    // The slot thus keeps a valid stamp with an empty name, unlike a slot that never had one.
    EXPECT_EQ(std::vector<uint8_t>(sector.begin() + 7, sector.begin() + 136),
              std::vector<uint8_t>(129, 0));
    EXPECT_EQ(LogSince(mark), Strings{}) << "nothing is defined";
}

// An unchanged name is not skipped. The log line shows that the link was defined again, and the
// single target shows that the old mapping went first, since defining the pair on top of it would
// list the path twice.
TEST_F(CreateLinksTest, ItsOwnNameAgainRemovesAndDefinesTheLinkAnew) {
    SetUpTwoDrives();
    const std::string path = PathOf(disk_, 0);
    Request(0, "OLD");
    const size_t mark = LogMark();
    EXPECT_EQ(CreateLinksFromGUI(record_), 1);
    EXPECT_EQ(Targets("OLD"), Strings{path});
    EXPECT_EQ(StampOf(disk_, 0), "OLD");
    EXPECT_EQ(LogSince(mark), Strings{Created("OLD", path)});
}

// Covers both reasons to pass a slot over: slot 0 is eligible but has no request, slot 1 has a
// name and a mark but bValid is 0. A walk with nothing to do still gives 1, and the ineligible
// slot keeps its request.
TEST_F(CreateLinksTest, SlotsWithoutARequestOrNotEligibleAreNotTouched) {
    SetUpTwoDrives();
    Slot(1).bValid = 0;
    Request(1, "NEW");
    Slot(1).bMark = 1;
    // Resets the call counts, so that the numbers below belong to CreateLinksFromGUI and not to
    // the setup.
    fault::Clear();
    EXPECT_EQ(CreateLinksFromGUI(record_), 1);
    EXPECT_EQ(fault::Calls(Fn::CreateFileA), 1u) << "the disk is opened";
    EXPECT_EQ(fault::Calls(Fn::CloseHandle), 1u) << "and closed";
    EXPECT_EQ(fault::Calls(Fn::ReadFile), 0u);
    EXPECT_EQ(fault::Calls(Fn::WriteFile), 0u);
    EXPECT_EQ(fault::Calls(Fn::DefineDosDeviceA), 0u);
    EXPECT_STREQ(Slot(1).szNewLinkName, "NEW");
    EXPECT_EQ(Slot(1).bMark, 1u);
    EXPECT_STREQ(Slot(0).szLinkName, "OLD");
    EXPECT_EQ(record_->hDisk, INVALID_HANDLE_VALUE);
}

TEST_F(CreateLinksTest, StampSectorWithoutTheMarkIsNotWrittenAndStopsTheWalk) {
    SetUpTwoDrives();
    std::vector<uint8_t> sector = StampSector(disk_, 0);
    // Byte 510 is the first of the two mark bytes 0x55 0xAA. Clearing it is enough to make the
    // sector unacceptable, and the check comes between the read and the write, so no write is
    // made.
    sector[510] = 0;
    WriteStampSector(disk_, 0, sector);
    Request(0, "NEW");
    Request(1, "SECOND");
    const size_t mark = LogMark();
    fault::Clear();

    EXPECT_EQ(CreateLinksFromGUI(record_), 0);

    EXPECT_EQ(LogSince(mark), Strings{kMarking});
    EXPECT_EQ(fault::Calls(Fn::WriteFile), 0u);
    EXPECT_EQ(StampSector(disk_, 0), sector);
    // The failing slot: its old mapping is gone, the names already moved, the
    // request kept.
    EXPECT_EQ(Targets("OLD"), Strings{});
    EXPECT_STREQ(Slot(0).szNewLinkName, "NEW");
    EXPECT_STREQ(Slot(0).szLinkName, "NEW");
    EXPECT_STREQ(Slot(0).szPrevLinkName, "OLD");
    EXPECT_EQ(Slot(0).bLinked, 1u);
    EXPECT_EQ(Slot(0).bMark, 0u);
    // The slot behind it is left alone.
    EXPECT_STREQ(Slot(1).szNewLinkName, "SECOND");
    EXPECT_EQ(StampOf(disk_, 1), kNoStamp);
    EXPECT_EQ(record_->hDisk, INVALID_HANDLE_VALUE);
}

// Each failing read or write of the stamp sector: its own line, then the
// marking line; the stamp on disk is the old one.
struct StampFault {
    // Becomes the last part of the test's name, where gtest takes only letters, digits and
    // underscores.
    const char *name;
    Fn fn;
    // Which call of fn is hit, counted from 1 after the last fault::Clear.
    unsigned nth;
    bool short_transfer;
    // An error code when the call fails, or the number of bytes moved when short_transfer is set.
    DWORD value;
    // The exact text expected, with its line end. A failed call reports the error code, a short
    // one both sizes: 100 bytes of a 512-byte sector give "size(512), read(100)".
    const char *line;
};

// SetFilePointer is called once before the read and once before the write, so call 1 ends in the
// read's line and call 2 in the write's. A change in the number or order of these calls moves the
// faults to another step. The numbers in the lines are the codes themselves: ERROR_CRC is 23,
// ERROR_SEEK 25, ERROR_WRITE_FAULT 29.
const StampFault kStampFaults[] = {
    {"ReadFails", Fn::ReadFile, 1, false, ERROR_CRC, "Error in read of first sector error (23)\n"},
    {"ReadIsShort", Fn::ReadFile, 1, true, 100, "Error in read of first sector size(512), read(100)\n"},
    {"MoveToReadFails", Fn::SetFilePointer, 1, false, ERROR_SEEK,
     "Error in read of first sector error (25)\n"},
    {"WriteFails", Fn::WriteFile, 1, false, ERROR_WRITE_FAULT,
     "Error in Write of first sector error (29)\n"},
    {"WriteIsShort", Fn::WriteFile, 1, true, 0, "Error in write of first sector size(512), write(0)\n"},
    {"MoveToWriteFails", Fn::SetFilePointer, 2, false, ERROR_SEEK,
     "Error in Write of first sector error (25)\n"},
};

class CreateLinksStampFault : public CreateLinksTest,
                              public ::testing::WithParamInterface<StampFault> {};

TEST_P(CreateLinksStampFault, LogsItsLineThenMarkingAndGivesZero) {
    const StampFault &f = GetParam();
    SetUpTwoDrives();
    Request(0, "NEW");
    const std::vector<uint8_t> before = StampSector(disk_, 0);
    const size_t mark = LogMark();
    // Cleared after the sector was read for `before`, because that read and the setup would
    // otherwise use up the call numbers of the table.
    fault::Clear();
    if (f.short_transfer)
        fault::ShortTransfer(f.fn, f.nth, f.value);
    else
        fault::FailCall(f.fn, f.nth, f.value);

    EXPECT_EQ(CreateLinksFromGUI(record_), 0);

    // Proves that the fault was really met; without this a renumbered call could let the test
    // check an undisturbed run.
    EXPECT_EQ(fault::Fired(f.fn), 1u);
    EXPECT_EQ(LogSince(mark), (Strings{f.line, kMarking}));
    // The sector is compared after every fault but a short write, for which this test leaves the
    // disk's content open.
    if (!f.short_transfer || f.fn == Fn::ReadFile) {
        EXPECT_EQ(StampSector(disk_, 0), before);
    }
    EXPECT_EQ(Targets("NEW"), Strings{});
    EXPECT_STREQ(Slot(0).szNewLinkName, "NEW");
    EXPECT_EQ(record_->hDisk, INVALID_HANDLE_VALUE);
}

INSTANTIATE_TEST_SUITE_P(Faults, CreateLinksStampFault, ::testing::ValuesIn(kStampFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// The stamp is written before the link is defined, so this failure leaves the two apart: the disk
// says NEW while no link exists. bLinked stays 0 and the request is kept, which tells the caller
// that the slot is not finished.
TEST_F(CreateLinksTest, LinkThatCannotBeDefinedLeavesTheStampWrittenAndGivesZero) {
    SetUpTwoDrives();
    Request(1, "NEW");
    const size_t mark = LogMark();
    fault::Clear();
    // Slot 1 is not linked: the first DefineDosDeviceA is the definition.
    fault::FailCall(Fn::DefineDosDeviceA, 1, ERROR_ACCESS_DENIED);

    EXPECT_EQ(CreateLinksFromGUI(record_), 0);

    EXPECT_EQ(LogSince(mark), Strings{"Error Creating Symbolic link\n"});
    EXPECT_EQ(StampOf(disk_, 1), "NEW");
    EXPECT_EQ(Slot(1).bLinked, 0u);
    EXPECT_STREQ(Slot(1).szNewLinkName, "NEW");
    EXPECT_STREQ(Slot(1).szLinkName, "NEW");
    EXPECT_EQ(record_->hDisk, INVALID_HANDLE_VALUE);
}

TEST_F(CreateLinksTest, DiskThatCannotBeOpenedChangesNothing) {
    SetUpTwoDrives();
    Request(0, "NEW");
    // The disk goes after the inventory was taken, so the record still names a drive that can no
    // longer be opened.
    ASSERT_EQ(tobjplat::MachineRemoveDisk(disk_), static_cast<DWORD>(ERROR_SUCCESS));
    const std::string path = "\\\\.\\" + std::string(record_->pszDiskName);
    // Opens the same drive directly to learn the error code that the log line has to show.
    // GetLastError is read at once, before another call can replace it.
    ASSERT_EQ(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    const DWORD error = GetLastError();
    const size_t mark = LogMark();

    EXPECT_EQ(CreateLinksFromGUI(record_), 0);

    EXPECT_EQ(LogSince(mark), Strings{"Error opening physical disk " + std::string(record_->pszDiskName) +
                                      " (Error " + std::to_string(error) + ")\n"});
    EXPECT_STREQ(Slot(0).szNewLinkName, "NEW");
    EXPECT_STREQ(Slot(0).szLinkName, "OLD");
    // Still empty, as opening the disk comes before any change to the slots: the names have not
    // moved, unlike after a failed stamp.
    EXPECT_STREQ(Slot(0).szPrevLinkName, "");
    EXPECT_EQ(record_->hDisk, INVALID_HANDLE_VALUE);
    EXPECT_EQ(StampOf(disk_, 0), "OLD");
}

// With 4096-byte sectors the mark bytes stay at 510 and 511 and the stamp still takes the first
// 136 bytes. The name is then read back through a fresh query of the disk, so a stamp written to a
// place the scan does not read would show up even if the record in memory looks right.
TEST_F(CreateLinksTest, StampOnA4096ByteSectorDiskIsTheOneTheScanReads) {
    const int disk = AddStampedDisk({std::nullopt, "KEEP"}, 4096);
    Inventory inventory(GetTarvexObjects());
    ASSERT_NE(inventory, nullptr);
    DISKINFO *record = DiskOf(inventory.get(), disk);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->Geometry.BytesPerSector, 4096u);
    const std::vector<uint8_t> before = StampSector(disk, 0);
    ASSERT_EQ(before[4094], 0) << "the EBR's mark stands at 510, not at the sector's end";
    std::strcpy(record->pSlots[0].szNewLinkName, "WIDE");

    EXPECT_EQ(CreateLinksFromGUI(record), 1);

    const std::vector<uint8_t> after = StampSector(disk, 0);
    EXPECT_TRUE(std::equal(before.begin() + 136, before.end(), after.begin() + 136));
    const std::string name = "PhysicalDrive" + std::to_string(disk);
    Inventory again(QueryOpenPhysicalDisk(name.c_str()));
    ASSERT_NE(again, nullptr);
    ASSERT_NE(QueryDiskPartitions(again.get()), nullptr);
    EXPECT_STREQ(again->pSlots[0].szLinkName, "WIDE");
    // The other slot's stamp is unchanged, so the write went to the sector of slot 0 alone.
    EXPECT_STREQ(again->pSlots[1].szLinkName, "KEEP");
    EXPECT_EQ(Targets("WIDE"), Strings{PathOf(disk, 0)});
}

// Names a caller may and may not give a partition, by the one table of link
// names. A refused name is that slot's failure: a line names the rule, the
// slot keeps everything it had (its link and stamp too), nothing is written,
// and the slot behind it is left alone, as behind a failed stamp.
class CreateLinksName : public CreateLinksTest,
                        public ::testing::WithParamInterface<kit::LinkNameCase> {
protected:
    // The name's bytes in slot k's request field (a full field has no NUL).
    void RequestBytes(size_t k, const std::string &name) {
        // Zeroing first ends a shorter name with a NUL. A name of 128 bytes or more fills the
        // field to its last byte and leaves no terminator, which Request cannot do.
        std::memset(Slot(k).szNewLinkName, 0, sizeof Slot(k).szNewLinkName);
        std::memcpy(Slot(k).szNewLinkName, name.data(),
                    std::min(name.size(), sizeof Slot(k).szNewLinkName));
    }
};

TEST_P(CreateLinksName, IsDefinedOrRefusedAsTheRuleSays) {
    const kit::LinkNameCase &c = GetParam();
    SetUpTwoDrives();
    RequestBytes(0, c.name);
    Request(1, "GOOD");
    const size_t mark = LogMark();
    fault::Clear();

    const int result = CreateLinksFromGUI(record_);

    EXPECT_EQ(record_->hDisk, INVALID_HANDLE_VALUE);
    // A null `why` means that the rule allows the name. The walk then goes on to slot 1, so GOOD
    // has to be stamped as well.
    if (c.why == nullptr) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(StampOf(disk_, 0), c.name);
        EXPECT_EQ(Targets(c.name), Strings{PathOf(disk_, 0)});
        EXPECT_EQ(StampOf(disk_, 1), "GOOD");
        return;
    }
    // The name is judged before the old mapping is removed and before the names move. That is why
    // OLD is still linked here, while a failed stamp leaves the slot without its old mapping.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LogSince(mark),
              Strings{"Link name " + c.shown + " for " + PathOf(disk_, 0) + " refused: " + c.why + "\n"});
    EXPECT_EQ(fault::Calls(Fn::WriteFile), 0u) << "nothing is written";
    EXPECT_EQ(StampOf(disk_, 0), "OLD");
    EXPECT_EQ(Targets("OLD"), Strings{PathOf(disk_, 0)}) << "its link stays";
    // The length is bounded by 128 because the field may have no NUL, and a longer case name is
    // cut to the part that fitted into the field.
    EXPECT_EQ(std::string(Slot(0).szNewLinkName, strnlen(Slot(0).szNewLinkName, 128)),
              c.name.substr(0, 128));
    EXPECT_STREQ(Slot(0).szLinkName, "OLD");
    EXPECT_EQ(Slot(0).bLinked, 1u);
    EXPECT_EQ(StampOf(disk_, 1), kNoStamp) << "the slot behind it is left alone";
    EXPECT_STREQ(Slot(1).szNewLinkName, "GOOD");
    EXPECT_EQ(Targets("GOOD"), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Names, CreateLinksName, ::testing::ValuesIn(kit::LinkNameCases()),
                         [](const auto &info) { return std::string(info.param.label); });

// Their neighbours are names like any other.
TEST_F(CreateLinksTest, NamesCloseToTheRefusedOnesAreDefined) {
    // Each name misses a reserved form by little: "1:" has a digit where a drive letter would
    // stand, "A" has no colon, "PhysicalDrive" has no number and "PhysicalDrive1a" does not end
    // with one. Each pass adds a disk, so that every name gets a partition of its own.
    for (const char *name : {"PhysicalDrive", "PhysicalDrive1a", "ABC", "1:", "A", "name with blanks"}) {
        SCOPED_TRACE(name);
        const int disk = AddStampedDisk({std::nullopt});
        Inventory inventory(GetTarvexObjects());
        DISKINFO *record = DiskOf(inventory.get(), disk);
        ASSERT_NE(record, nullptr);
        std::strcpy(record->pSlots[0].szNewLinkName, name);
        EXPECT_EQ(CreateLinksFromGUI(record), 1);
        EXPECT_EQ(Targets(name), Strings{PathOf(disk, 0)});
        EXPECT_EQ(StampOf(disk, 0), name);
    }
}

// A slot whose stamp carries a name the rule refuses never had it as its link:
// renaming it removes nothing of that name (here the drive letter c:, which
// the node gave another partition).
TEST_F(CreateLinksTest, RenamingFromARefusedStampNameRemovesNothingOfIt) {
    const int disk = AddStampedDisk({"c:"});
    // c: is mapped to the slot's own path, so an attempt to remove that exact pair would succeed.
    // The mapping still being there at the end shows that none was made.
    Define("c:", PathOf(disk, 0));
    Inventory inventory(GetTarvexObjects());
    DISKINFO *record = DiskOf(inventory.get(), disk);
    ASSERT_NE(record, nullptr);
    std::strcpy(record->pSlots[0].szNewLinkName, "NEW");
    EXPECT_EQ(CreateLinksFromGUI(record), 1);
    EXPECT_EQ(Targets("c:"), Strings{PathOf(disk, 0)});
    EXPECT_EQ(Targets("NEW"), Strings{PathOf(disk, 0)});
}

TEST_F(CreateLinksTest, RequestedNameWithoutATerminatorIsRefused) {
    SetUpTwoDrives();
    // All 128 bytes are set and no NUL is left. The expected line holds exactly 128 letters, so
    // the code has to stop at the end of the field when it prints the name.
    std::memset(Slot(0).szNewLinkName, 'N', sizeof Slot(0).szNewLinkName);
    const size_t mark = LogMark();
    EXPECT_EQ(CreateLinksFromGUI(record_), 0);
    EXPECT_EQ(LogSince(mark), Strings{"Link name " + std::string(128, 'N') + " for " + PathOf(disk_, 0) +
                                      " refused: it does not end within 127 characters\n"});
    EXPECT_EQ(StampOf(disk_, 0), "OLD");
    EXPECT_EQ(fault::Calls(Fn::WriteFile), 0u);
}

// The longest name allowed: 127 characters and the NUL fill the 128-byte field. In the sector the
// name starts at byte 7, so its terminator stands at 7 + 127 = 134.
TEST_F(CreateLinksTest, NameOf127CharactersFillsTheField) {
    SetUpTwoDrives();
    const std::string name(127, 'n');
    Request(1, name.c_str());
    EXPECT_EQ(CreateLinksFromGUI(record_), 1);
    EXPECT_EQ(StampOf(disk_, 1), name);
    EXPECT_EQ(StampSector(disk_, 1)[7 + 127], 0);
    EXPECT_EQ(Targets(name), Strings{PathOf(disk_, 1)});
}

// Sweep: the n-th call of one function fails. Every run gives 1 with the new
// name stamped and linked, or 0 with the request kept; the stamp is always the
// old one or the new one, and the disk is closed.
struct CreateSweepFault {
    const char *name;
    Fn fn;
    bool short_transfer;
    // An error code, or the bytes moved when short_transfer is set, as in StampFault.
    DWORD value;
};

// Each function listed has to be called at least once by CreateLinksFromGUI, or its sweep fails at
// the end for never meeting the call.
const CreateSweepFault kCreateSweepFaults[] = {
    {"ReadFile", Fn::ReadFile, false, ERROR_CRC},
    {"ShortRead", Fn::ReadFile, true, 7},
    {"WriteFile", Fn::WriteFile, false, ERROR_WRITE_FAULT},
    {"ShortWrite", Fn::WriteFile, true, 7},
    {"SetFilePointer", Fn::SetFilePointer, false, ERROR_SEEK},
    {"CreateFileA", Fn::CreateFileA, false, ERROR_SHARING_VIOLATION},
    {"DefineDosDeviceA", Fn::DefineDosDeviceA, false, ERROR_ACCESS_DENIED},
    {"QueryDosDeviceA", Fn::QueryDosDeviceA, false, ERROR_INVALID_PARAMETER},
};

class CreateLinksSweep : public CreateLinksTest,
                         public ::testing::WithParamInterface<CreateSweepFault> {};

// Each run starts from the same state, since an earlier one may have left a new stamp, a NEW link
// or moved names behind. The loop ends with the first run whose fault does not fire: for a
// function called twice, runs 1 and 2 are hit, run 3 is undisturbed and n ends at 3.
TEST_P(CreateLinksSweep, EveryRunEndsWholeOrWithTheRequestKept) {
    const CreateSweepFault &f = GetParam();
    SetUpTwoDrives();
    const std::string path = PathOf(disk_, 0);
    const std::vector<uint8_t> old_sector = StampSector(disk_, 0);
    unsigned n = 1;
    for (; n < 200; ++n) {
        SCOPED_TRACE("fault at call " + std::to_string(n));
        WriteStampSector(disk_, 0, old_sector);
        // Mappings of one name can stack up, so the pair is removed until the call fails. OLD may
        // gather extra mappings over the runs, which does no harm because only the targets of NEW
        // are checked.
        while (DefineDosDeviceA(kRemoveExact, "NEW", path.c_str())) {
        }
        Define("OLD", path);
        inventory_.reset(GetTarvexObjects());
        record_ = DiskOf(inventory_.get(), disk_);
        ASSERT_NE(record_, nullptr);
        Request(0, "NEW");
        // Comes after the state is restored, since those steps call the same platform functions
        // and would shift the call number n.
        fault::Clear();
        if (f.short_transfer)
            fault::ShortTransfer(f.fn, n, f.value);
        else
            fault::FailCall(f.fn, n, f.value);

        const int result = CreateLinksFromGUI(record_);
        // Read before the Clear that follows, which resets it. That Clear is needed before the
        // checks, so that an armed fault cannot hit their own reads of the disk and the links.
        const unsigned fired = fault::Fired(f.fn);
        fault::Clear();

        EXPECT_EQ(record_->hDisk, INVALID_HANDLE_VALUE);
        const std::string stamp = StampOf(disk_, 0);
        EXPECT_TRUE(stamp == "OLD" || stamp == "NEW") << stamp;
        // The run is judged by its result, not by whether the fault fired, so a fault that the
        // code gets over may still give 1 if stamp, link and record agree.
        if (result == 1) {
            EXPECT_EQ(stamp, "NEW");
            EXPECT_EQ(Targets("NEW"), Strings{path});
            EXPECT_STREQ(Slot(0).szNewLinkName, "");
            EXPECT_EQ(Slot(0).bLinked, 1u);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_STREQ(Slot(0).szNewLinkName, "NEW");
        }
        if (fired == 0)
            break;
    }
    // n still at 1 means that the first run's fault did not fire; n at 200 means that the fault
    // fired in every run and the sweep found no end.
    EXPECT_GT(n, 1u) << "the operation never made the call";
    EXPECT_LT(n, 200u);
}

INSTANTIATE_TEST_SUITE_P(Faults, CreateLinksSweep, ::testing::ValuesIn(kCreateSweepFaults),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace linktest
