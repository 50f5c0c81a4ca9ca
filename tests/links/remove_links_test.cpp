// Removal of a disk's names: DeleteAllDosDevices (every mapping and registry
// definition that targets an eligible partition, or only those with a pending
// new name) and DeleteAllDriveLettersForPartition.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "links_test_util.h"

namespace linktest {
namespace {

namespace fault = tobjplat::fault;

// A disk of three logical drives: two raw ones (slots 0 and 2, eligible) and
// one with an NTFS file system between them (slot 1, not eligible).
class RemoveTest : public LinksTest {
protected:
    void SetUp() override {
        LinksTest::SetUp();
        diskimage::Image image(512, 0);
        image.Standard({{.stamp = "db-data"}, {.fs = diskimage::FileSystem::Ntfs, .boot_signature = true}, {}}, 64, 16);
        image.SetDiskSignature(0x0BADCAFEu);
        disk_ = AddAndOpen(image, "disk.img");
        ASSERT_NE(disk_, nullptr);
        ASSERT_EQ(disk_->nSlots, 3u);
        ASSERT_EQ(disk_->pSlots[0].bValid, 1u);
        ASSERT_EQ(disk_->pSlots[1].bValid, 0u);
        ASSERT_EQ(disk_->pSlots[2].bValid, 1u);
        first_ = disk_->pSlots[0].szDevicePath;
        fs_ = disk_->pSlots[1].szDevicePath;
        last_ = disk_->pSlots[2].szDevicePath;
        scan_lines_ = LogTexts().size();
    }

    // What the test logged after the scan of the set-up.
    Strings Logged() const { return LogTextsFrom(scan_lines_); }

    // `text` in upper case: a device path as another program may write it.
    static std::string Upper(std::string text) {
        // Digits and backslashes stay as they are: "\Device\Harddisk1" becomes
        // "\DEVICE\HARDDISK1".
        for (char &c : text)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return text;
    }

    // Sorted so that a test can compare the values left over without depending on the order in
    // which the registry lists them.
    Strings SortedValueNames() {
        Strings names = DosDeviceValueNames();
        std::sort(names.begin(), names.end());
        return names;
    }

    Inventory disk_;
    std::string first_, fs_, last_;
    size_t scan_lines_ = 0;
};

// Each eligible partition gets several names, some with the path in upper case, mixed with names
// of the NTFS partition and of a foreign device. ALIAS differs from an eligible path only by a
// trailing backslash. That is enough for it to stay, since the whole path has to match.
TEST_F(RemoveTest, FlagsZeroRemovesLinkLetterAndOtherNamesOfEveryEligiblePartition) {
    Define("db-data", first_);
    Define("f:", Upper(first_));
    Define("backup", first_);
    Define("log", last_);
    Define("g:", fs_);
    Define("keep", kOtherPath);
    SetDosDevice("F:", Upper(first_));
    SetDosDevice("SPOOL", last_);
    SetDosDevice("H:", fs_);
    SetDosDevice("ALIAS", first_ + "\\");
    SetDosDevice("OTHER", kOtherPath);

    // The result is 0 here, and also in the tests where nothing is removed or a step fails. It
    // says nothing about success, so the tests look at the mappings, the values and the log
    // instead.
    EXPECT_EQ(DeleteAllDosDevices(disk_.get(), 0), 0);

    for (const char *gone : {"db-data", "f:", "backup", "log"})
        EXPECT_EQ(Targets(gone), Strings{}) << gone;
    EXPECT_EQ(Targets("g:"), Strings{fs_}) << "a partition that is not eligible keeps its names";
    EXPECT_EQ(Targets("keep"), Strings{kOtherPath});
    EXPECT_EQ(SortedValueNames(), (Strings{"ALIAS", "H:", "OTHER"}))
        << "only values whose data is an eligible device path, in any case, are deleted";
    const Strings log = Logged();
    // Four mappings went and two registry values went, yet only the mappings are logged. The size
    // together with one match for each expected line fixes the log's content but leaves its order
    // open. The line for f: shows the target as it was defined, in upper case.
    EXPECT_EQ(log.size(), 4u);
    for (const std::string &line : {Deleted("db-data", first_), Deleted("f:", Upper(first_)),
                                    Deleted("backup", first_), Deleted("log", last_)})
        EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << line;
}

// Bit 0 of the flags limits the work to slots whose szNewLinkName is not empty. The limit covers
// both kinds of name: DB stays in the registry along with the db-data mapping, while log and LOG
// both go.
TEST_F(RemoveTest, FlagOneHandlesOnlyPartitionsWithAPendingNewName) {
    Define("db-data", first_);
    Define("log", last_);
    SetDosDevice("DB", first_);
    SetDosDevice("LOG", last_);
    // The pending name is written straight into the slot. Its text doesn't matter to the deletion,
    // which still removes the current name "log".
    TobjCopyText(disk_->pSlots[2].szNewLinkName, sizeof disk_->pSlots[2].szNewLinkName, "journal");

    EXPECT_EQ(DeleteAllDosDevices(disk_.get(), 1), 0);

    EXPECT_EQ(Targets("db-data"), Strings{first_}) << "no pending name: kept";
    EXPECT_EQ(Targets("log"), Strings{});
    EXPECT_EQ(DosDeviceValueNames(), Strings{"DB"});
    EXPECT_EQ(Logged(), Strings{Deleted("log", last_)});
}

TEST_F(RemoveTest, OtherBitsOfTheFlagsAreNotLookedAt) {
    Define("db-data", first_);
    Define("log", last_);
    TobjCopyText(disk_->pSlots[0].szNewLinkName, sizeof disk_->pSlots[0].szNewLinkName, "x");
    // Every bit but bit 0 is set, so this acts like 0. Only slot 0 has a pending name, and the
    // mapping of slot 2 goes as well, which it wouldn't if the filter were on.
    EXPECT_EQ(DeleteAllDosDevices(disk_.get(), 0xFFFFFFFEu), 0);
    EXPECT_EQ(Targets("db-data"), Strings{});
    EXPECT_EQ(Targets("log"), Strings{});
}

TEST_F(RemoveTest, NameWithASecondTargetKeepsIt) {
    // One name can hold a stack of targets. Both entries for the eligible partition are taken out,
    // one below and one above the foreign one, each with its own log line, and the foreign target
    // is what remains.
    DefineInOrder("shared", {first_, kOtherPath, first_});
    EXPECT_EQ(DeleteAllDosDevices(disk_.get(), 0), 0);
    EXPECT_EQ(Targets("shared"), Strings{kOtherPath});
    EXPECT_EQ(Logged(), (Strings{Deleted("shared", first_), Deleted("shared", first_)}));
}

TEST_F(RemoveTest, WithoutADiskOrItsSlotsNoListIsTaken) {
    Define("db-data", first_);
    SetDosDevice("DB", first_);
    Inventory unscanned = AddAndOpen(diskimage::Image(512, 64), "empty.img", false);
    ASSERT_NE(unscanned, nullptr);
    fault::Clear();
    EXPECT_EQ(DeleteAllDosDevices(nullptr, 0), 0);
    EXPECT_EQ(DeleteAllDosDevices(unscanned.get(), 0), 0);
    EXPECT_EQ(fault::Calls(Fn::QueryDosDeviceA), 0u);
    EXPECT_EQ(fault::Calls(Fn::RegOpenKeyExA), 0u);
    EXPECT_EQ(Targets("db-data"), Strings{first_});
    EXPECT_EQ(DosDeviceValueNames(), Strings{"DB"});
}

TEST_F(RemoveTest, UnreadableRegistryListStillRemovesTheMappings) {
    Define("db-data", first_);
    SetDosDevice("DB", first_);
    // 120 bytes are more than a record holds, so GetRegistryDosDevices gives null. DB then
    // survives although it targets an eligible partition, because there is no list to find it in.
    // The mappings are taken from another source and still go.
    SetDosDevice("LONG", std::string(120, 'x'));
    EXPECT_EQ(DeleteAllDosDevices(disk_.get(), 0), 0);
    EXPECT_EQ(Targets("db-data"), Strings{});
    EXPECT_EQ(SortedValueNames(), (Strings{"DB", "LONG"}))
        << "a value that does not fit 99 bytes leaves no registry list to work from";
}

// Every allocation and every call of the two snapshots may fail: each run
// returns 0 and removes at most what it could see.
TEST_F(RemoveTest, FaultSweepNeverRemovesAForeignNameNorFails) {
    // For each function, call n is made to fail, with n growing from 1 until a run ends before
    // reaching it. That last run has no fault, so there everything eligible has to be gone. The
    // runs before it only have to return 0 and spare the foreign name.
    for (const Fn fn : {Fn::HeapAlloc, Fn::QueryDosDeviceA, Fn::RegEnumValueA, Fn::DefineDosDeviceA}) {
        unsigned n = 1;
        for (; n < 500; ++n) {
            SCOPED_TRACE(std::to_string(static_cast<int>(fn)) + " at call " + std::to_string(n));
            fault::Clear();
            // A run with a fault may leave db-data defined, and Define on an existing name would
            // stack a second target on it. Removing both names first gives every run the same
            // start.
            RemoveLink("db-data", first_.c_str());
            RemoveLink("keep", kOtherPath.c_str());
            Define("db-data", first_);
            Define("keep", kOtherPath);
            SetDosDevice("DB", first_);
            // The preparation above calls the same functions. Without this reset, n would count
            // those calls too and the fault could strike before the deletion starts.
            fault::Clear();
            fault::FailCall(fn, n, fn == Fn::HeapAlloc ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BUSY);
            EXPECT_EQ(DeleteAllDosDevices(disk_.get(), 0), 0);
            const bool fired = fault::Fired(fn) != 0;
            fault::Clear();
            EXPECT_EQ(Targets("keep"), Strings{kOtherPath});
            if (!fired) {
                EXPECT_EQ(Targets("db-data"), Strings{});
                EXPECT_EQ(DosDeviceValueNames(), Strings{});
                break;
            }
        }
        // Leaving at n = 1 would mean that the function was not called at all and the sweep had
        // tested nothing. Reaching 500 would mean that no run got through without a fault.
        EXPECT_GT(n, 1u);
        EXPECT_LT(n, 500u);
    }
}

using DropLettersTest = RemoveTest;

// Letters are found in either case and with the target in any case. Unlike DeleteAllDosDevices,
// the log shows the letter in lower case and the path as the slot holds it, so "Z:" with an
// upper-case target is logged as z: with last_.
TEST_F(DropLettersTest, RemovesTheLettersOfEligiblePartitionsOnly) {
    Define("c:", first_);
    Define("Z:", Upper(last_));
    Define("db-data", first_);
    Define("g:", fs_);
    Define("h:", kOtherPath);
    EXPECT_NE(DeleteAllDriveLettersForPartition(disk_.get()), 0);
    EXPECT_EQ(Targets("c:"), Strings{});
    EXPECT_EQ(Targets("Z:"), Strings{});
    EXPECT_EQ(Targets("db-data"), Strings{first_}) << "names other than letters stay";
    EXPECT_EQ(Targets("g:"), Strings{fs_});
    EXPECT_EQ(Targets("h:"), Strings{kOtherPath});
    EXPECT_EQ(Logged(), (Strings{Deleted("c:", first_), Deleted("z:", last_)}));
}

TEST_F(DropLettersTest, RecordWithoutSlotsGivesZero) {
    Inventory unscanned = AddAndOpen(diskimage::Image(512, 64), "empty.img", false);
    ASSERT_NE(unscanned, nullptr);
    fault::Clear();
    EXPECT_EQ(DeleteAllDriveLettersForPartition(unscanned.get()), 0);
    EXPECT_EQ(fault::Calls(Fn::DefineDosDeviceA), 0u);
}

TEST_F(DropLettersTest, FailedSweepIsLoggedPerPartitionAndTheNextFollows) {
    Define("c:", first_);
    Define("d:", last_);
    // The two Define calls above must not count, or call 3 would be another removal.
    fault::Clear();
    // Call 3 is the removal of c: from the first partition (a: and b: come first).
    fault::FailCall(Fn::DefineDosDeviceA, 3, ERROR_ACCESS_DENIED);
    EXPECT_NE(DeleteAllDriveLettersForPartition(disk_.get()), 0);
    // Error 5 is ERROR_ACCESS_DENIED. The failure costs the first partition its removal of c:, but
    // the second partition still gets its own sweep and loses d:.
    EXPECT_EQ(Logged(), (Strings{"Link:c: Device:" + first_ + " Error:5\n",
                                   "Error deleting symbolic link\n", Deleted("d:", last_)}));
    fault::Clear();
    EXPECT_EQ(Targets("c:"), Strings{first_});
    EXPECT_EQ(Targets("d:"), Strings{});
}

} // namespace
} // namespace linktest
