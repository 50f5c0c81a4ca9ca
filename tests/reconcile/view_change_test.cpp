// HasViewChanged on the node's disks: a view taken with GetTarvexObjects, then
// the disks changed under it (a stamp renamed, a disk gone, a partition
// renumbered, a disk added), and what the call gives and does to the links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "inventory/inventory_private.h"
#include "kit/dos_table.h"
#include "kit/image.h"
#include "kit/link_name_cases.h"
#include "kit/machine_test.h"
#include "reconcile/reconcile_private.h"
#include "reconcile_test_util.h"
#include "testing/fault.h"
#include "tobjplat/node/machine.h"

namespace rectest {
namespace {

namespace fault = tobjplat::fault;
using fault::Fn;
using Strings = std::vector<std::string>;

// The signatures differ because a view's disk is compared with the present disk of the same
// signature; with one value for both, the second disk would count as new.
constexpr DWORD kViewSigA = 0x0A0A0A0Au;
constexpr DWORD kViewSigB = 0x0B0B0B0Bu;
// A target that no disk of these tests has, so a name that kept its earlier link can be told from
// one moved to a partition.
constexpr char kOtherPath[] = "\\Device\\Harddisk9\\Partition9";

Strings Targets(const std::string &name) { return kit::DosTargets(name); }

// Every (name, target) of the DOS device table.
Strings Table() {
    // A name with several targets gives one entry per target, and the whole table is compared, so
    // a link under a name the test didn't think of shows up too.
    Strings pairs;
    for (const std::string &n : kit::DosNames())
        for (const std::string &t : Targets(n))
            pairs.push_back(n + " -> " + t);
    return pairs;
}

// Compared with the log character by character: there is no space after "Link:" here, but there is
// one in the deletion line below.
std::string Created(const std::string &name, const std::string &path) {
    return "Created Link:" + name + " Device:" + path + "\n";
}
std::string Deleted(const std::string &name, const std::string &path) {
    return "Deleted Link: " + name + " Device:" + path + "\n";
}

// Disks of two raw logical drives, the first stamped, with a known signature.
class ViewChangeTest : public kit::MachineTest {
protected:
    // With `second` left empty, the second drive is an eligible partition without a link name,
    // which several tests use as such.
    kit::Image Disk(DWORD signature, const std::string &first = "db-data",
                    const std::string &second = "") {
        kit::Image image(512, 0);
        // Overwritten by each call, so it describes the image made last. The tests that restamp
        // build one image before they do so.
        placed_ = image.Standard({{.sectors = 64, .stamp = first}, {.sectors = 64, .stamp = second}},
                                 64, 16);
        image.SetDiskSignature(signature);
        return image;
    }
    // Writes `name` into the stamp of drive `drive` of the image file `file`,
    // as another node's renaming would.
    void Restamp(const std::string &file, size_t drive, const std::string &name) {
        // Goes straight to the image file, so neither the view nor the DOS device table learns of
        // the new name until HasViewChanged reads the disks. An empty `name` cleans the stamp.
        kit::Image image = kit::Image::Load(ImagePath(file));
        image.SetStamp(placed_[drive].ebr, name);
        image.Save(ImagePath(file));
    }
    // DDD_RAW_TARGET_PATH stores the NT path as given instead of translating it as a DOS path. A
    // failed ASSERT here leaves just this helper: the test is marked as failed but runs on.
    void Define(const std::string &name, const std::string &path) {
        ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, name.c_str(), path.c_str()));
    }
    // The view, and the log's length once it is taken.
    Inventory TakeView() {
        // The caller owns the view, and it is freed with the last reference to this pointer.
        // ASSERT can't be used in a function that returns a value, so a null view is passed on and
        // the tests check it again before they use it.
        Inventory view(GetTarvexObjects());
        EXPECT_NE(view, nullptr);
        logged_ = Log().Texts().size();
        return view;
    }
    // The link changes logged since the view was taken.
    Strings LinkChanges() const {
        // Takes "Created Link:" and "Deleted Link:" by the blank in front of "Link", and lines
        // that begin with "Link:". A refusal begins with "Link name", which fits neither, so a
        // test can expect one refusal and still no link change.
        Strings changes;
        const Strings all = Log().Texts();
        for (size_t i = logged_; i < all.size(); ++i)
            if (all[i].find(" Link") != std::string::npos || all[i].rfind("Link:", 0) == 0)
                changes.push_back(all[i]);
        return changes;
    }
    // Returns a copy, which a test can go on comparing with after the call has worked on the view.
    // `slot` must be below the disk's nSlots.
    static std::string Path(const DISKINFO *disk, DWORD slot) { return disk->pSlots[slot].szDevicePath; }

    // Where the drives of the last image from Disk lie; Restamp takes the stamp's place from the
    // `ebr` of an entry.
    std::vector<kit::Placed> placed_;
    // Index of the first log line that LinkChanges looks at. Tests move it forward to leave out
    // lines logged by their own setup or by an earlier call.
    size_t logged_ = 0;
};

TEST_F(ViewChangeTest, UneditedViewGivesZeroAndChangesNoLink) {
    AddDisk(Disk(kViewSigA), "a.img");
    AddDisk(Disk(kViewSigB, "logs", "spool"), "b.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    Define("db-data", Path(view.get(), 0));
    Define("logs", Path(view->pNext, 0));
    const Strings table = Table();
    // The records of the first disk, compared byte by byte after the call, so a rewritten field
    // shows even if no other check reads it.
    std::vector<PARTINFO> slots(view->pSlots, view->pSlots + view->nSlots);

    EXPECT_EQ(HasViewChanged(view.get()), 0);
    EXPECT_EQ(Table(), table);
    EXPECT_EQ(LinkChanges(), Strings{});
    EXPECT_EQ(std::memcmp(slots.data(), view->pSlots, slots.size() * sizeof(PARTINFO)), 0)
        << "the view is left as it was, bMark included";
}

TEST_F(ViewChangeTest, NullViewGivesOneOnlyWhenSomePartitionIsEligible) {
    // The node has no disk yet, so there is nothing that could be new. Once a disk is added, its
    // partitions have no counterpart in the null view.
    EXPECT_EQ(HasViewChanged(nullptr), 0);
    AddDisk(Disk(kViewSigA), "a.img");
    EXPECT_EQ(HasViewChanged(nullptr), 1);
}

TEST_F(ViewChangeTest, VanishedDiskLosesEveryNameOfItsPartitions) {
    const int a = AddDisk(Disk(kViewSigA), "a.img");
    AddDisk(Disk(kViewSigB, "logs"), "b.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    const std::string first = Path(view.get(), 0), second = Path(view.get(), 1);
    Define("db-data", first);
    // This name is stamped nowhere. That it goes as well shows that links are found by their
    // target, not just by the name in the slot.
    Define("e:", second);
    Define("logs", Path(view->pNext, 0));
    ASSERT_EQ(tobjplat::MachineRemoveDisk(a), ERROR_SUCCESS);
    // Leaves out whatever the removal itself logged, so that the lines compared below come from
    // HasViewChanged.
    logged_ = Log().Texts().size();

    EXPECT_EQ(HasViewChanged(view.get()), 1);
    EXPECT_EQ(Targets("db-data"), Strings{});
    EXPECT_EQ(Targets("e:"), Strings{});
    EXPECT_EQ(Targets("logs"), Strings{Path(view->pNext, 0)}) << "the other disk keeps its link";
    EXPECT_EQ(LinkChanges(), (Strings{Deleted("db-data", first), Deleted("e:", second)}));
    EXPECT_STREQ(view->pSlots[0].szLinkName, "db-data") << "the view's records stay";
}

TEST_F(ViewChangeTest, EmptyPresentInventoryHandsEveryViewDiskOver) {
    const int a = AddDisk(Disk(kViewSigA), "a.img");
    const int b = AddDisk(Disk(kViewSigB, "logs"), "b.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    Define("db-data", Path(view.get(), 0));
    Define("logs", Path(view->pNext, 0));
    ASSERT_EQ(tobjplat::MachineRemoveDisk(a), ERROR_SUCCESS);
    ASSERT_EQ(tobjplat::MachineRemoveDisk(b), ERROR_SUCCESS);
    // Here no present disk is left to compare with, unlike the case above, where one of two
    // remains; the links of both disks must go all the same.
    EXPECT_EQ(HasViewChanged(view.get()), 1);
    EXPECT_EQ(Targets("db-data"), Strings{});
    EXPECT_EQ(Targets("logs"), Strings{});
}

TEST_F(ViewChangeTest, RenumberedPartitionIsGoneAndNew) {
    const int a = AddDisk(Disk(kViewSigA, "db-data", "logs"), "a.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    const std::string old = Path(view.get(), 1);
    Define("logs", old);
    // Layout entry 8 is the second logical drive.
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(a, 8, 7), ERROR_SUCCESS);
    logged_ = Log().Texts().size();

    // Start and length are still the same, but the number is part of the match. The old slot
    // therefore finds no partner and loses its link, and the present slot, left unmarked, makes
    // the result 1.
    EXPECT_EQ(HasViewChanged(view.get()), 1);
    EXPECT_EQ(Targets("logs"), Strings{});
    EXPECT_EQ(LinkChanges(), Strings{Deleted("logs", old)}) << "no link is defined for the new one";
    EXPECT_STREQ(view->pSlots[1].szDevicePath, old.c_str());
}

TEST_F(ViewChangeTest, RenamedStampMovesTheLinkAndUpdatesTheViewWithResultZero) {
    AddDisk(Disk(kViewSigA, "db-data", "logs"), "a.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    const std::string path = Path(view.get(), 0);
    Define("db-data", path);
    Restamp("a.img", 0, "orders");

    // A new name alone is no change of the view: the partition is still matched by start, length
    // and number, and the call brings the name in the view up to date itself.
    EXPECT_EQ(HasViewChanged(view.get()), 0);
    EXPECT_STREQ(view->pSlots[0].szLinkName, "orders");
    EXPECT_STREQ(view->pSlots[1].szLinkName, "logs");
    EXPECT_EQ(Targets("db-data"), Strings{});
    EXPECT_EQ(Targets("orders"), Strings{path});
    EXPECT_EQ(LinkChanges(), (Strings{Deleted("db-data", path), Created("orders", path)}))
        << "remove, then define";
    EXPECT_EQ(view->pSlots[0].bMark, 0u);
    // From here on, a repeated move of the link would show, because the lines of the first call
    // are no longer counted.
    logged_ = Log().Texts().size();
    EXPECT_EQ(HasViewChanged(view.get()), 0) << "the view is up to date now";
    EXPECT_EQ(LinkChanges(), Strings{});
}

// A stamp renamed under a view, by the one table of link names. An accepted
// name moves the link; a refused one is logged once and nothing of the slot's
// links changes: the old link stays, the name keeps what it had.
class ViewChangeName : public ViewChangeTest,
                       public ::testing::WithParamInterface<kit::LinkNameCase> {
protected:
    // Counts whole lines equal to the expected one, so a refusal with another reason or path isn't
    // counted. `why` is null for an accepted name, and a null pointer must not be added to a
    // std::string.
    size_t Refusals(const kit::LinkNameCase &c, const std::string &path) const {
        const Strings all = Log().Texts();
        return static_cast<size_t>(std::count(
            all.begin(), all.end(),
            "Link name " + c.shown + " for " + path + " refused: " + (c.why ? c.why : "") + "\n"));
    }
};

TEST_P(ViewChangeName, MovesTheLinkOrIsRefusedAsTheRuleSays) {
    const kit::LinkNameCase &c = GetParam();
    AddDisk(Disk(kViewSigA, "db-data", "logs"), "a.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    const std::string path = Path(view.get(), 0);
    Define("db-data", path);
    // The name in use elsewhere (a disk's own name would take the disk away).
    const bool set = c.name.size() < TOBJ_LINK_NAME_SIZE && !IsPhysicalDriveName(c.name.c_str());
    if (set)
        Define(c.name, kOtherPath);
    // Read before the call, as the state that a refused name must still have afterwards.
    const Strings targets = Targets(c.name);
    Restamp("a.img", 0, c.name);

    EXPECT_EQ(HasViewChanged(view.get()), 0);
    // Holds for refused names too. A name of TOBJ_LINK_NAME_SIZE characters or more is cut to
    // leave room for the terminator.
    EXPECT_EQ(std::string(view->pSlots[0].szLinkName), c.name.substr(0, TOBJ_LINK_NAME_SIZE - 1))
        << "the view holds the name found";
    if (c.why == nullptr) {
        // The slot's path must be the sole target: kOtherPath, if it was defined above, has to be
        // gone and not just covered by a newer definition.
        EXPECT_EQ(Targets(c.name), Strings{path});
        EXPECT_EQ(Targets("db-data"), Strings{});
        return;
    }
    EXPECT_EQ(Refusals(c, path), 1u);
    EXPECT_EQ(Targets(c.name), targets) << "the name is not taken over";
    EXPECT_EQ(Targets("db-data"), Strings{path}) << "the old link stays";
    EXPECT_EQ(LinkChanges(), Strings{});
    // The view already holds the refused name from the first call, so the slot no longer looks
    // renamed and the refusal isn't logged again.
    EXPECT_EQ(HasViewChanged(view.get()), 0);
    EXPECT_EQ(Refusals(c, path), 1u) << "logged once";
    EXPECT_EQ(Targets(c.name), targets);
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Names, ViewChangeName, ::testing::ValuesIn(kit::LinkNameCases()),
                         [](const auto &info) { return std::string(info.param.label); });

// A stamp renamed to the name another partition carries: the name is defined
// for neither (its link to the other partition goes), the renamed slot's old
// link stays, and the line names the slot.
TEST_F(ViewChangeTest, RenameToANameOfAnotherPartitionDefinesItForNeither) {
    AddDisk(Disk(kViewSigA, "db-data", "logs"), "a.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    const std::string first = Path(view.get(), 0), second = Path(view.get(), 1);
    Define("db-data", first);
    Define("logs", second);
    // Upper case on purpose: the clash with "db-data" on slot 0 must be found although the
    // spelling differs.
    Restamp("a.img", 1, "DB-DATA");

    EXPECT_EQ(HasViewChanged(view.get()), 0);
    EXPECT_EQ(Targets("db-data"), Strings{});
    EXPECT_EQ(Targets("logs"), Strings{second});
    // The deleted link is logged in the new stamp's spelling, with the path of slot 0, which it
    // led to.
    EXPECT_EQ(LinkChanges(), Strings{Deleted("DB-DATA", first)});
    const Strings all = Log().Texts();
    EXPECT_EQ(std::count(all.begin(), all.end(),
                         "Link name DB-DATA for " + second + " refused: it is stamped on 2 partitions\n"),
              1);
    EXPECT_STREQ(view->pSlots[1].szLinkName, "DB-DATA");
}

TEST_F(ViewChangeTest, NameChangedOnlyInCaseChangesNothing) {
    AddDisk(Disk(kViewSigA), "a.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    Define("db-data", Path(view.get(), 0));
    Restamp("a.img", 0, "DB-Data");
    EXPECT_EQ(HasViewChanged(view.get()), 0);
    // The view keeps its old spelling, whereas a real rename would be copied into it.
    EXPECT_STREQ(view->pSlots[0].szLinkName, "db-data");
    EXPECT_EQ(LinkChanges(), Strings{});
}

TEST_F(ViewChangeTest, CleanedStampRemovesTheLinkAndEmptiesTheViewName) {
    AddDisk(Disk(kViewSigA), "a.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    const std::string path = Path(view.get(), 0);
    Define("db-data", path);
    Restamp("a.img", 0, "");
    EXPECT_EQ(HasViewChanged(view.get()), 0);
    EXPECT_STREQ(view->pSlots[0].szLinkName, "");
    EXPECT_EQ(Targets("db-data"), Strings{});
    // A deletion with no creation after it, since an empty name is no link.
    EXPECT_EQ(LinkChanges(), Strings{Deleted("db-data", path)});
}

// A partition named only after the view was taken: no empty name is removed
// (it is no link), and its name's link goes when the partition goes.
TEST_F(ViewChangeTest, NameGivenAfterTheViewGoesWithItsPartition) {
    const int a = AddDisk(Disk(kViewSigA), "a.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    const std::string path = Path(view.get(), 1);
    Restamp("a.img", 1, "late");
    EXPECT_EQ(HasViewChanged(view.get()), 0);
    EXPECT_EQ(LinkChanges(), Strings{Created("late", path)});
    EXPECT_EQ(Targets("late"), Strings{path});

    // The link that must go now was defined by the previous call, not by the test.
    ASSERT_EQ(tobjplat::MachineSetPartitionNumber(a, 8, 9), ERROR_SUCCESS);
    logged_ = Log().Texts().size();
    EXPECT_EQ(HasViewChanged(view.get()), 1);
    EXPECT_EQ(Targets("late"), Strings{}) << "no link outlives its partition";
    EXPECT_EQ(LinkChanges(), Strings{Deleted("late", path)});
}

TEST_F(ViewChangeTest, AddedDiskCountsOnlyWithAnEligiblePartition) {
    AddDisk(Disk(kViewSigA), "a.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    kit::Image fat(512, 0);
    // The FAT volume makes this partition not eligible, so its disk adds nothing new although the
    // view has no disk of that signature. It stays on the node when b.img is added, and the result
    // turns to 1 through the raw drives there.
    fat.Standard({{.fs = kit::FileSystem::Fat, .boot_signature = true}}, 64, 16);
    fat.SetDiskSignature(kViewSigB);
    AddDisk(fat, "fat.img");
    EXPECT_EQ(HasViewChanged(view.get()), 0);
    AddDisk(Disk(kViewSigB), "b.img");
    EXPECT_EQ(HasViewChanged(view.get()), 1);
}

TEST_F(ViewChangeTest, ViewSlotsThatAreNotEligibleTakePartInNothing) {
    AddDisk(Disk(kViewSigA), "a.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    // A slot the view holds as not eligible, with a link name of its own.
    view->pSlots[1].bValid = 0;
    std::strcpy(view->pSlots[1].szLinkName, "ghost");
    Define("ghost", Path(view.get(), 1));
    EXPECT_EQ(HasViewChanged(view.get()), 1) << "its present slot counts as new";
    EXPECT_EQ(Targets("ghost"), Strings{Path(view.get(), 1)});
    EXPECT_STREQ(view->pSlots[1].szLinkName, "ghost");
}

TEST_F(ViewChangeTest, OfTwoDisksWithOneSignatureOnlyTheFirstIsCompared) {
    AddDisk(Disk(kViewSigA), "a.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    // The twin has the same layout, so its slots would match the view's if it were compared, and
    // "twin" would be taken for a rename of "db-data".
    AddDisk(Disk(kViewSigA, "twin"), "twin.img");
    EXPECT_EQ(HasViewChanged(view.get()), 1) << "the second disk's partitions are new";
    EXPECT_STREQ(view->pSlots[0].szLinkName, "db-data") << "the twin's name is not copied";
    EXPECT_EQ(LinkChanges(), Strings{});
}

TEST_F(ViewChangeTest, FindMatchingSlotComparesStartLengthAndNumberAndMarks) {
    AddDisk(Disk(kViewSigA), "a.img");
    Inventory present(GetTarvexObjects());
    ASSERT_NE(present, nullptr);
    // A copy, so the edits below don't touch the present slot that it has to match.
    PARTINFO view = present->pSlots[1];
    view.HiddenSectors += 1;
    std::strcpy(view.szDevicePath, "elsewhere");
    EXPECT_EQ(FindMatchingSlot(present.get(), &view), &present->pSlots[1])
        << "hidden sectors and device path are not compared";
    EXPECT_EQ(present->pSlots[1].bMark, 1u);
    EXPECT_EQ(present->pSlots[0].bMark, 0u);
    EXPECT_EQ(HasNewPartition(present.get()), 1) << "slot 0 is unmarked";
    // A slot matches itself; the call is made for its mark. With both slots marked, nothing counts
    // as new.
    FindMatchingSlot(present.get(), &present->pSlots[0]);
    EXPECT_EQ(HasNewPartition(present.get()), 0);

    // The plus turns each lambda into a plain function pointer, which gives the list one element
    // type.
    for (const auto change : {+[](PARTINFO *s) { s->StartingOffset.QuadPart += 512; },
                              +[](PARTINFO *s) { s->PartitionLength.QuadPart -= 512; },
                              +[](PARTINFO *s) { s->PartitionNumber += 10; },
                              +[](PARTINFO *s) { s->bValid = 0; }}) {
        // Copied afresh each time, so that exactly one field differs and the failed match can be
        // put down to it.
        PARTINFO other = present->pSlots[1];
        change(&other);
        EXPECT_EQ(FindMatchingSlot(present.get(), &other), nullptr);
    }
}

// Every allocation of the call may fail: the result is 0 or 1, nothing leaks
// (the sanitizer run), and the view's names stay as the disks have them.
TEST_F(ViewChangeTest, AllocationFailureSweepKeepsTheViewWhole) {
    AddDisk(Disk(kViewSigA), "a.img");
    AddDisk(Disk(kViewSigB, "logs"), "b.img");
    Inventory view = TakeView();
    ASSERT_NE(view, nullptr);
    // Run n makes the n-th allocation fail. If the call makes 5 allocations, runs 1 to 5 hit one,
    // run 6 hits none and ends the loop with n = 6. The same view serves all runs, so damage done
    // by one failure would show in a later one.
    unsigned n = 1;
    for (; n < 2000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        fault::Clear();
        fault::FailCall(Fn::HeapAlloc, n, ERROR_NOT_ENOUGH_MEMORY);
        const int result = HasViewChanged(view.get());
        // Read before the fault is cleared.
        const bool fired = fault::Fired(Fn::HeapAlloc) != 0;
        fault::Clear();
        EXPECT_TRUE(result == 0 || result == 1);
        EXPECT_STREQ(view->pSlots[0].szLinkName, "db-data");
        EXPECT_STREQ(view->pNext->pSlots[0].szLinkName, "logs");
        if (!fired) {
            // With no failure the disks are unchanged, so the result must be 0; a run that failed
            // may give either value.
            EXPECT_EQ(result, 0);
            break;
        }
    }
    // More than 1 means that at least one allocation was made to fail; below 2000 means that the
    // loop ended with an undisturbed run and not at its limit.
    EXPECT_GT(n, 1u);
    EXPECT_LT(n, 2000u);
}

} // namespace
} // namespace rectest
