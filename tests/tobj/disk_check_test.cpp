// tobj disk check: every broken layout the kit and sfdisk make is refused
// (exit 1) with its reason in plain words and the platform's reason for a
// refused chain; a fit disk passes (exit 0) with its eligible drives listed and
// a word on each other one.
#include <gtest/gtest.h>

#include "broken_layouts.h"
#include "diskimage/image.h"
#include "kit/outside_tools.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;

// Runs tobj disk check on image files and holds its exit code, JSON verdict and text report to
// what the layout calls for. Makers build a layout with diskimage::Image, often by writing over
// one entry of a sound one, and a table pairs them with the problem text they must raise. A second
// table does the same with sfdisk scripts, and single tests cover fit disks, sector sizes and
// arguments. Texts are matched word for word, so a message changed in the tool must be changed
// here.
struct Broken {
    const char *name;
    diskimage::Image (*make)();
    const char *problem;     // in the verdict's problems
    const char *drive_reason; // in the reason of some drive, or ""
};

diskimage::Image Blank() { return diskimage::Image(512, 8192); }

// Despite the name, the first drive is NTFS and the second FAT. Both must be refused for the
// table's "no logical drive is eligible" to hold; the reason looked for there is that of the NTFS
// drive.
diskimage::Image CheckAllNtfs() {
    diskimage::Image image(512, 0);
    image.Standard({{.fs = diskimage::FileSystem::Ntfs, .boot_signature = true},
                    {.fs = diskimage::FileSystem::Fat, .boot_signature = true}});
    return image;
}

// Two different refusals in one image. Type 7 is recognized but not accepted, which gives the
// reason on drive 0; type 0x83 in slot 1 is not recognized at all, which makes its EBR a problem
// of the disk.
diskimage::Image CheckNoAcceptedType() {
    diskimage::Image image(512, 0);
    image.Standard({{.type = 0x07}, {.type = 0x83}});
    return image;
}

// The link of the first EBR is of a type the system mounts.
diskimage::Image LinkNotExtended() {
    diskimage::Image image(512, 0);
    const auto placed = image.Standard({{}, {}});
    // In an EBR entry 0 holds the drive and entry 1 the link to the next EBR. The drive of slot 0
    // stays as it was, so the problem is down to the link.
    image.SetEntry(placed[0].ebr, 1, diskimage::TableEntry{0, 0x06, 4096, 4096});
    return image;
}

// The only eligible drive is empty, or runs over the EBR behind it.
diskimage::Image EmptyDrive() {
    diskimage::Image image(512, 0);
    const auto placed = image.Standard({{}});
    image.SetEntry(placed[0].ebr, 0, diskimage::TableEntry{0, 0x06, 2048, 0});
    return image;
}

// The start in an EBR's drive entry counts from that EBR, so 2049 sectors from 2048 reach sector
// 4096 behind it, where the next EBR lies: one sector too many. The second drive has type 7 so
// that it is not eligible either; otherwise the problem "no logical drive is eligible" would not
// arise.
diskimage::Image DriveCoversNextEbr() {
    diskimage::Image image(512, 0);
    const auto placed = image.Standard({{}, {.type = 0x07}});
    image.SetEntry(placed[0].ebr, 0, diskimage::TableEntry{0, 0x06, 2048, 2048 + 1});
    return image;
}

// A primary partition of a type the system does not mount (allowed beside the
// extended one) shares sectors with the only logical drive.
diskimage::Image DrivesOverlap() {
    diskimage::Image image(512, 0);
    const auto placed = image.Standard({{}});
    // MBR entries count from the start of the disk, as placed[0].start does, so no EBR offset is
    // taken off. The 100 sectors begin 100 sectors into the drive; an entry of a mounted type
    // would raise a problem of its own instead.
    image.SetEntry(0, 1, diskimage::TableEntry{0, 0x83, static_cast<uint32_t>(placed[0].start + 100), 100});
    return image;
}

// Linux's extended type first, a type 5 one behind it whose chain is read.
diskimage::Image LinuxExtendedFirst() {
    diskimage::Image image(512, 16384);
    image.Standard({{}});
    // Copied before entry 0 is overwritten: in the other order the type 5 entry, and with it the
    // way to the chain, would be lost.
    image.SetEntry(0, 1, image.GetEntry(0, 0));
    image.SetEntry(0, 0, diskimage::TableEntry{0, 0x85, 8192, 4096});
    return image;
}

// The extended partition's first sector lacks the boot mark: no EBR.
diskimage::Image NoEbr() {
    diskimage::Image image(512, 0);
    const auto placed = image.Standard({{}});
    image.SetBootSignature(placed[0].ebr, false);
    return image;
}

class DiskCheckRefusal : public ToolTest, public ::testing::WithParamInterface<Broken> {};

TEST_P(DiskCheckRefusal, ExitsOneWithTheReason) {
    const std::string path = ImagePath("broken.img");
    GetParam().make().Save(path);
    const ToolRun run = Tobj({"disk", "check", path, "--json"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    const Json verdict = ParseJson(run);
    EXPECT_EQ(verdict["fit"], false);
    // Searches the dumped array, so the problem may stand among others. dump() escapes quotes and
    // backslashes, so a table text with one of these would not be found.
    EXPECT_NE(verdict["problems"].dump().find(GetParam().problem), std::string::npos)
        << verdict["problems"].dump();
    EXPECT_NE(verdict["drives"].dump().find(GetParam().drive_reason), std::string::npos)
        << verdict["drives"].dump();
    // A drive is eligible exactly when it gives no reason, so a refusal without a word fails here,
    // and so does a reason on an eligible drive.
    for (const Json &d : verdict["drives"])
        EXPECT_EQ(d["eligible"].get<bool>(), d["reason"] == "") << d.dump();

    const ToolRun text = Tobj({"disk", "check", path});
    EXPECT_EQ(text.code, 1);
    EXPECT_EQ(text.out.rfind(path + ": NOT fit for the cluster", 0), 0u) << text.out;
    // Stricter than the search in the JSON: the text must follow "problem: " directly, so the
    // table has to give the beginning of a message and not a piece from its middle.
    EXPECT_NE(text.out.find("  problem: " + std::string(GetParam().problem)), std::string::npos)
        << text.out;
}

// The names become test names, so they must be unique and made of letters and digits. In the
// messages MBR entries and slots count from 0, and a slot's partition table number is the slot
// plus 2: slot 0 is table 2, slot 1 is table 3.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DiskCheckRefusal,
    ::testing::Values(
        Broken{"XintExtended", XintExtended,
               "the first MBR entry must be an extended partition of type 5; it is of type 15", ""},
        Broken{"PrimaryFatBeside", PrimaryFatBeside,
               "MBR entry 1 holds a partition of type 6 that the system mounts", ""},
        Broken{"OnlyPrimary", OnlyPrimary, "the MBR holds no extended partition with logical drives", ""},
        Broken{"Blank", Blank, "the MBR holds no extended partition with logical drives", ""},
        Broken{"LinuxExtended", LinuxExtended,
               "the MBR's extended partition (entry 0) has type 0x85 (Linux extended), which the "
               "system does not read as an extended partition",
               ""},
        Broken{"LinuxExtendedFirst", LinuxExtendedFirst,
               "the first MBR entry must be an extended partition of type 5; it is of type 133 "
               "(0x85, Linux extended, which the system does not read as one)",
               ""},
        Broken{"NoEbrBehindTheExtendedPartition", NoEbr,
               "the MBR's extended partition (entry 0) holds no EBR: its first sector lacks the "
               "boot mark 0x55 0xAA",
               ""},
        Broken{"SecondExtended", SecondExtended,
               "MBR entry 2 holds a second extended partition (type 5), whose EBRs the system does "
               "not read",
               ""},
        Broken{"LinuxExtendedLink", LinuxExtendedLink,
               "the partition tables cannot be read (error 1393: an EBR entry of type 0x85 (Linux "
               "extended) lies outside the disk",
               ""},
        Broken{"AllWithFileSystems", CheckAllNtfs, "no logical drive is eligible",
               "it holds an NTFS file system"},
        Broken{"NoAcceptedType", CheckNoAcceptedType,
               "the EBR of slot 1 (partition table 3 in the library's log) holds no logical drive "
               "the system recognizes",
               "type 7 is not accepted (1, 4, 6, 11, 12 or 14 are)"},
        Broken{"LoopingChain", LoopingChain,
               "the partition tables cannot be read (error 1393: an EBR is met twice: the chain loops)",
               ""},
        Broken{"LinkOutsideExtended", LinkOutsideExtended,
               "the partition tables cannot be read (error 1393: an EBR lies outside the extended "
               "partition)",
               ""},
        Broken{"LinkNotExtended", LinkNotExtended,
               "the second entry of the EBR of slot 0 (partition table 2 in the library's log) must link the "
               "next EBR (type 5); it is of type 6", ""},
        Broken{"EmptyDrive", EmptyDrive, "no logical drive is eligible", "its length is 0"},
        Broken{"DriveCoversNextEbr", DriveCoversNextEbr, "no logical drive is eligible",
               "it covers an EBR"},
        Broken{"DrivesOverlap", DrivesOverlap, "no logical drive is eligible",
               "it overlaps another partition"}),
    [](const auto &info) { return std::string(info.param.name); });

struct SfdiskBroken {
    const char *name;
    const char *script;
    const char *problem;
};

class DiskCheckOfSfdiskLayouts : public ToolTest, public ::testing::WithParamInterface<SfdiskBroken> {};

TEST_P(DiskCheckOfSfdiskLayouts, RefusesWhatBreaksARule) {
    const std::string path = SfdiskImage("sfdisk.img", GetParam().script, 32ull << 20);
    const ToolRun run = Tobj({"disk", "check", path, "--json"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(ParseJson(run)["problems"].dump().find(GetParam().problem), std::string::npos) << run.out;
}

// The scripts give types in hexadecimal and the messages in decimal: 83 is 131, f is 15 and c is
// 12. Entries count from 0, so the FAT partition on the second partition line is MBR entry 1.
INSTANTIATE_TEST_SUITE_P(
    Scripts, DiskCheckOfSfdiskLayouts,
    ::testing::Values(
        SfdiskBroken{"PrimaryFirst", "label: dos\n,8M,83\n,,5\n,4M,6\n",
                     "the first MBR entry must be an extended partition of type 5; it is of type 131"},
        SfdiskBroken{"LbaExtended", "label: dos\n,,f\n,4M,6\n",
                     "the first MBR entry must be an extended partition of type 5; it is of type 15"},
        SfdiskBroken{"FatPrimaryBeside", "label: dos\n,16M,5\n,8M,c\n,4M,6\n",
                     "MBR entry 1 holds a partition of type 12 that the system mounts"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ToolTest, DiskCheckNamesEveryRuleTheLayoutBreaks) {
    const std::string path = ImagePath("twice.img");
    diskimage::Image image(512, 16384);
    image.Standard({{}, {}}, 2048, 2048, 0x0F);
    // Entry 1 stays empty, so the "MBR entry 2" expected below is the place in the table and not a
    // count of used entries.
    image.SetEntry(0, 2, diskimage::TableEntry{0, 0x07, 12288, 2048});
    image.Save(path);
    const ToolRun run = Tobj({"disk", "check", path, "--json"});
    EXPECT_EQ(run.code, 1);
    // The whole array is compared, so the order of the problems counts and a third one would fail
    // the test.
    EXPECT_EQ(ParseJson(run)["problems"],
              Json::parse(R"([
                "the first MBR entry must be an extended partition of type 5; it is of type 15",
                "MBR entry 2 holds a partition of type 7 that the system mounts; nothing mounted may stand beside the extended partition"
              ])"));
}

TEST_F(ToolTest, DiskCheckPassesAFitDiskListingEachDrive) {
    const std::string path = ImagePath("fit.img");
    diskimage::Image image(512, 0);
    // NTFS and type 7 make just their own drives ineligible. Type 0x83 in place of 7 would refuse
    // the whole disk, as in CheckNoAcceptedType, since the system does not recognize it.
    const auto placed = image.Standard({{.stamp = "alpha"},
                                        {.fs = diskimage::FileSystem::Ntfs, .boot_signature = true},
                                        {.type = 0x07},
                                        {}});
    image.Save(path);
    const ToolRun run = Tobj({"disk", "check", path, "--json"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const Json verdict = ParseJson(run);
    EXPECT_EQ(verdict["fit"], true);
    EXPECT_EQ(verdict["problems"], Json::array());
    const char *reasons[] = {"", "it holds an NTFS file system",
                             "type 7 is not accepted (1, 4, 6, 11, 12 or 14 are)", ""};
    ASSERT_EQ(verdict["drives"].size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        const Json &d = verdict["drives"][k];
        EXPECT_EQ(d["slot"], k);
        // Entries are numbered through the tables, four to each: the MBR has 0 to 3 and the EBR of
        // slot 0 has 4 to 7, so the drive of slot 2 is entry 12.
        EXPECT_EQ(d["entry"], 4 * (k + 1));
        EXPECT_EQ(d["starting_offset"], placed[k].start * 512);
        EXPECT_EQ(d["length"], uint64_t{placed[k].sectors} * 512);
        EXPECT_EQ(d["eligible"], std::string(reasons[k]).empty());
        EXPECT_EQ(d["reason"], reasons[k]);
    }
    EXPECT_EQ(verdict["drives"][0]["link_name"], "alpha");

    const ToolRun text = Tobj({"disk", "check", path});
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(text.out.rfind(path + ": fit for the cluster (2 of 4 logical drives eligible)\n", 0), 0u)
        << text.out;
    EXPECT_NE(text.out.find("yes       alpha"), std::string::npos) << text.out;
}

// Garbage in the 3rd and 4th entries of the EBRs (past the disk, past the
// extended partition, a link to nowhere) spoils nothing: the disk is fit and
// scans with every drive eligible, as the kernel reads it.
TEST_F(ToolTest, GarbageInTheLastEntriesOfTheEbrsLeavesTheDiskFit) {
    const std::string path = ImagePath("garbage.img");
    diskimage::Image image(512, 0);
    const auto placed = image.Standard({{.stamp = "alpha"}, {}, {}});
    image.SetEntry(placed[0].ebr, 3, diskimage::TableEntry{0, 0x83, 0xFFFFFF00u, 10});
    image.SetEntry(placed[1].ebr, 2, diskimage::TableEntry{0, 0x07, 4000000, 100});
    // The last EBR has no link of its own, so a reader that took a type 5 in whatever entry for
    // the link would follow this one astray.
    image.SetEntry(placed[2].ebr, 3, diskimage::TableEntry{0, 0x05, 4000000, 100});
    image.Save(path);
    std::vector<kit::ToolPartition> kernel;
    ASSERT_TRUE(kit::ReadPartitionsAsKernel(path, &kernel));
    ASSERT_EQ(kernel.size(), 4u) << "the extended partition and its three drives";

    const ToolRun run = Tobj({"disk", "check", path, "--json"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const Json verdict = ParseJson(run);
    EXPECT_EQ(verdict["fit"], true);
    EXPECT_EQ(verdict["problems"], Json::array());
    ASSERT_EQ(verdict["drives"].size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(verdict["drives"][k]["eligible"], true) << k;
        // kernel[0] is the extended partition, so the drive of slot k is kernel[k + 1].
        EXPECT_EQ(verdict["drives"][k]["starting_offset"], kernel[k + 1].start * 512) << k;
        EXPECT_EQ(verdict["drives"][k]["length"], kernel[k + 1].size * 512) << k;
    }

    const std::string disk = AddWithTool(image, "garbage-disk.img");
    const ToolRun scan = Tobj({"scan", "--json", disk});
    EXPECT_EQ(scan.code, 0) << scan.err;
    const Json slots = ParseJson(scan)["slots"];
    ASSERT_EQ(slots.size(), 3u) << scan.out;
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(slots[k]["eligible"], true) << slots[k].dump();
    EXPECT_EQ(slots[0]["link_name"], "alpha");
}

TEST_F(ToolTest, DiskCheckReadsOtherSectorSizesAndRefusesBadArguments) {
    const std::string path = ImagePath("big-sectors.img");
    diskimage::Image image(4096, 0);
    image.Standard({{.sectors = 256}}, 256, 256);
    image.Save(path);
    EXPECT_EQ(Tobj({"disk", "check", path, "--sector-size", "4096"}).code, 0);
    // A start of 256 sectors is byte 1048576 with 4096-byte sectors but byte 131072 with 512-byte
    // ones, so the default size makes the check look for the EBR in the wrong place.
    EXPECT_EQ(Tobj({"disk", "check", path}).code, 1) << "read as 512-byte sectors it is not fit";

    const ToolRun missing = Tobj({"disk", "check", path + ".gone"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("no such file or device: " + path + ".gone"), std::string::npos)
        << missing.err;
    const ToolRun odd = Tobj({"disk", "check", path, "--sector-size", "1000"});
    EXPECT_EQ(odd.code, 1);
    EXPECT_NE(odd.err.find("bad sector size 1000"), std::string::npos) << odd.err;
    // A command line wrong in form, without a path or with an unknown option, ends with 2; the
    // missing file and the bad sector size above end with 1.
    EXPECT_EQ(Tobj({"disk", "check"}).code, 2);
    EXPECT_EQ(Tobj({"disk", "check", path, "--bogus"}).code, 2);
}

} // namespace
} // namespace tooltest
