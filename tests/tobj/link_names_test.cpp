// The one table of link names on the tool's roads from a stamp to a link: a
// stamp written straight onto the disk, then `tobj regen`; a stamp renamed
// under a running `tobj watch`. Every name gets the verdict of the table, and a
// refused one takes over nothing (watch never moves a drive letter). A name
// stamped on two partitions is the link of neither, and regen, list and in-use
// all name both.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "diskimage/image.h"
#include "kit/dos_table.h"
#include "kit/link_name_cases.h"
#include "testbed/process.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using namespace std::chrono_literals;

// A target on a disk that no test adds. A name still pointing here was left alone; one pointing at
// Harddisk0 was taken over.
constexpr char kElsewhere[] = "\\Device\\Harddisk9\\Partition9";

// Slots count from 0 and partitions from 1, so slot 0 is Partition1.
std::string PathOf(size_t k) { return "\\Device\\Harddisk0\\Partition" + std::to_string(k + 1); }

// Ties the shared table of names to slots: the stamps are written in the table's order, so row i
// of the table sits in slot i and one index serves both. A row whose why is null is a name to be
// linked; otherwise why is the reason expected in the refusal.
class LinkNamesTest : public ToolTest {
protected:
    // One raw drive per stamp, small and close together.
    std::vector<diskimage::Placed> Drives(diskimage::Image &image, const std::vector<std::string> &stamps) {
        std::vector<diskimage::Logical> drives;
        for (const std::string &stamp : stamps)
            drives.push_back(diskimage::Logical{.sectors = 64, .stamp = stamp});
        // The result tells where each drive was placed. The watch test needs the EBR sectors from
        // it to change stamps later.
        std::vector<diskimage::Placed> placed = image.Standard(drives, 64, 16);
        image.SetDiskSignature(0x1A3E5);
        return placed;
    }
    // The names a refused stamp must not take over, defined elsewhere (a
    // disk's own name would take the disk away).
    void DefineRefusedNamesElsewhere() {
        // Leaves out accepted names, names of 128 characters or more, and the disks' own names.
        // The search text lacks its first letter so that both "Physical" and "physical" match.
        for (const kit::LinkNameCase &c : kit::LinkNameCases())
            if (c.why != nullptr && c.name.size() < 128 && c.name.find("hysical") == std::string::npos) {
                // The raw flag stores the target as it is given; without it the text would be
                // taken for a DOS path and converted.
                ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, c.name.c_str(), kElsewhere)) << c.label;
            }
    }
    // Counts whole log lines instead of searching for one, so that a refusal logged twice is
    // noticed. Call it only for a refused row, since why is added to the text and must not be
    // null.
    size_t Refusals(const kit::LinkNameCase &c, size_t k) const {
        const std::vector<std::string> texts = ToolLog().Texts();
        return static_cast<size_t>(std::count(texts.begin(), texts.end(),
                                              "Link name " + c.shown + " for " + PathOf(k) +
                                                  " refused: " + c.why + "\n"));
    }
    // Each refused name points where it did; each accepted one at its slot.
    void ExpectTheVerdicts(size_t first_slot) {
        const std::vector<kit::LinkNameCase> cases = kit::LinkNameCases();
        for (size_t i = 0; i < cases.size(); ++i) {
            const kit::LinkNameCase &c = cases[i];
            SCOPED_TRACE(c.label);
            if (c.why == nullptr) {
                // The whole list is compared: the link must have this one target and no second one
                // beneath it.
                EXPECT_EQ(kit::DosTargets(c.name), std::vector<std::string>{PathOf(first_slot + i)});
                continue;
            }
            EXPECT_EQ(Refusals(c, first_slot + i), 1u) << "one line, once";
            // Such a name is longer than a link name can be. Had it been cut to fit, its first 127
            // characters would now be a link, so that shorter name must have no target.
            if (c.name.size() >= 128) {
                EXPECT_EQ(kit::DosTargets(c.name.substr(0, 127)), std::vector<std::string>{})
                    << "a full field is not cut into a name";
            } else if (c.name.find("hysical") == std::string::npos) {
                // Defined once for each letter case of the name.
                const std::vector<std::string> targets = kit::DosTargets(c.name);
                // Without this check an empty list would pass the loop below with nothing
                // compared.
                EXPECT_FALSE(targets.empty());
                for (const std::string &t : targets)
                    EXPECT_EQ(t, kElsewhere);
            }
        }
    }
};

// Keeps the table's order and leaves out no row, because the position of a name becomes its slot.
std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const kit::LinkNameCase &c : kit::LinkNameCases())
        names.push_back(c.name);
    return names;
}

TEST_F(LinkNamesTest, StampsWrittenOntoTheDiskAreLinkedOrRefusedByRegen) {
    diskimage::Image image(512, 0);
    Drives(image, CaseNames());
    AddWithTool(image, "names.img");
    // Has to come before regen, so that there are existing definitions a refused stamp could
    // wrongly take over.
    DefineRefusedNamesElsewhere();

    const ToolRun run = Tobj({"regen", "--json"});

    // The refused rows make the exit code 1, but the JSON is printed all the same and covers every
    // slot.
    EXPECT_EQ(run.code, 1) << "some stamped names are not in effect";
    const nlohmann::ordered_json links = ParseJson(run)["links"];
    const std::vector<kit::LinkNameCase> cases = kit::LinkNameCases();
    // Fatal, because the loop below indexes both lists with the same i.
    ASSERT_EQ(links.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(links[i]["slot"], i);
        // in_effect must be true exactly for the rows without a reason.
        EXPECT_EQ(links[i]["in_effect"], cases[i].why == nullptr) << cases[i].label;
    }
    ExpectTheVerdicts(0);
}

TEST_F(LinkNamesTest, StampsRenamedUnderAWatchAreLinkedOrRefusedAndMoveNoName) {
    const std::vector<kit::LinkNameCase> cases = kit::LinkNameCases();
    std::vector<std::string> old;
    // Plain, distinct names (old0, old1 and so on), so that each slot starts with a link of its
    // own.
    for (size_t i = 0; i < cases.size(); ++i)
        old.push_back("old" + std::to_string(i));
    diskimage::Image image(512, 0);
    const std::vector<diskimage::Placed> placed = Drives(image, old);
    AddWithTool(image, "names.img");
    // Exit code 0 shows that all the old names are linked. The last loop of this test relies on it
    // when it looks for the links that refused slots keep.
    ASSERT_EQ(Tobj({"regen"}).code, 0);
    DefineRefusedNamesElsewhere();

    // 2400 checks 0.05 seconds apart take about two minutes, so the watch outlives a normal run of
    // the test but still ends by itself.
    testbed::BackgroundProgram watch(
        {TOBJ_PATH, "watch", "--interval", "0.05", "--count", "2400"});
    ASSERT_TRUE(watch.started());
    // The stamps may change only after the watch has read the old ones. Otherwise it could start
    // from the new names and have no change to report.
    ASSERT_TRUE(watch.WaitForLine("watching: 1 disks, " + std::to_string(cases.size()), 30s))
        << watch.Output();
    for (size_t i = 0; i < cases.size(); ++i) {
        // SetStamp changes the image in memory, and SaveSector then writes just that drive's EBR
        // sector to the file the watch is reading. Both are needed for the change to be seen.
        image.SetStamp(placed[i].ebr, cases[i].name);
        ASSERT_TRUE(image.SaveSector(ImagePath("names.img"), placed[i].ebr));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const kit::LinkNameCase &c = cases[i];
        // The watch's line quotes at most 127 characters of the name, while the log line counted
        // in Refusals holds the shown name whole.
        const std::string what = " PhysicalDrive0 " + PathOf(i) + ": \"" + old[i] + "\" -> \"" +
                                 c.shown.substr(0, 127) + "\"";
        // Refusals end with the reason and renames do not. For slot 0 the line starts with
        // "refused" or "renamed", then gives PhysicalDrive0, Partition1's path and "old0" -> the
        // new name.
        EXPECT_TRUE(watch.WaitForLine(c.why ? "refused" + what + ": " + c.why : "renamed" + what, 30s))
            << c.label << "\n" << watch.Output();
    }
    // Later checks find the view up to date: the refusals stay single lines.
    const std::string seen = watch.Output();
    // Long enough for about six more checks at 0.05 seconds each.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(watch.Output(), seen) << "nothing more happened";
    ExpectTheVerdicts(0);
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].why != nullptr) {
            // A refusal must not cost the slot its link: the old name still leads to it, although
            // the stamp on the disk has changed.
            EXPECT_EQ(kit::DosTargets(old[i]), std::vector<std::string>{PathOf(i)})
                << cases[i].label << ": the refused slot keeps its link";
        }
    watch.Finish(0s);
}

// Slots 0 and 1 both carry "db" (letter case aside), slot 2 "other".
class SharedNameTest : public LinkNamesTest {
protected:
    void SetUp() override {
        LinkNamesTest::SetUp();
        // A fatal failure in the base SetUp does not stop this one by itself.
        if (HasFatalFailure())
            return;
        diskimage::Image image(512, 0);
        Drives(image, {"db", "DB", "other"});
        AddWithTool(image, "shared.img");
    }
};

TEST_F(SharedNameTest, RegenDefinesItForNeitherAndNamesBoth) {
    const ToolRun run = Tobj({"regen"});
    EXPECT_EQ(run.code, 1);
    // Each row shows the stamp in its own letter case. Slot 2 is in effect, so a shared name does
    // not hold back the others on the disk.
    EXPECT_EQ(run.out, "NAME   DEVICE_PATH                   DISK            SLOT  IN_EFFECT\n"
                       "db     \\Device\\Harddisk0\\Partition1  PhysicalDrive0  0     no\n"
                       "DB     \\Device\\Harddisk0\\Partition2  PhysicalDrive0  1     no\n"
                       "other  \\Device\\Harddisk0\\Partition3  PhysicalDrive0  2     yes\n");
    // There is one refusal for each of the two partitions, not one for the name.
    for (size_t k : {0u, 1u})
        EXPECT_NE(run.err.find(" for " + PathOf(k) + " refused: it is stamped on 2 partitions"),
                  std::string::npos)
            << run.err;
    EXPECT_EQ(kit::DosTargets("db"), std::vector<std::string>{});
}

TEST_F(SharedNameTest, ListAndInUseNameBoth) {
    const ToolRun list = Tobj({"list"});
    // Unlike regen, list succeeds here: it reports the clash but was not asked to put links in
    // effect.
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("link name db of PhysicalDrive0 slot 0 (" + PathOf(0) +
                            ") and PhysicalDrive0 slot 1 (" + PathOf(1) +
                            ") is not linked: it is stamped on 2 partitions\n"),
              std::string::npos)
        << list.out;
    const nlohmann::ordered_json json = ParseJson(Tobj({"list", "--json"}));
    // The two stamps make one entry, since they are the same name but for letter case; the
    // partitions are listed inside it.
    ASSERT_EQ(json["not_linked"].size(), 1u);
    EXPECT_EQ(json["not_linked"][0]["partitions"].size(), 2u);

    // A third spelling, on neither partition, finds both and is repeated as typed.
    const ToolRun in_use = Tobj({"in-use", "Db"});
    EXPECT_EQ(in_use.code, 0) << in_use.err;
    EXPECT_EQ(in_use.out, "Db: in use, stamped on 2 partitions and so the link of none: "
                          "PhysicalDrive0 slot 0 (" + PathOf(0) + "), PhysicalDrive0 slot 1 (" +
                              PathOf(1) + ")\n");
    const nlohmann::ordered_json holders = ParseJson(Tobj({"in-use", "--json", "db"}));
    // Both partitions are given as holders, along with the reason why neither has the link.
    EXPECT_EQ(holders["holders"].size(), 2u);
    EXPECT_EQ(holders["refused"], "it is stamped on 2 partitions");
}

TEST_F(LinkNamesTest, InUseAndListSayWhenAStampedNameIsRefused) {
    diskimage::Image image(512, 0);
    Drives(image, {"C:"});
    AddWithTool(image, "letter.img");
    // No regen has run, so the verdict comes from the stamp itself. A refused name still counts as
    // in use, hence exit code 0.
    const ToolRun in_use = Tobj({"in-use", "c:"});
    EXPECT_EQ(in_use.code, 0);
    // The first colon belongs to the name "c:", the second to the message.
    EXPECT_EQ(in_use.out, "c:: in use, the current link name of PhysicalDrive0 slot 0 (" + PathOf(0) +
                              "), refused as a link: it is a drive letter\n");
    const ToolRun list = Tobj({"list"});
    EXPECT_NE(list.out.find("link name C: of PhysicalDrive0 slot 0 (" + PathOf(0) +
                            ") is not linked: it is a drive letter\n"),
              std::string::npos)
        << list.out;
}

} // namespace
} // namespace tooltest
