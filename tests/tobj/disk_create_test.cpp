// tobj disk create: images laid out as the cluster needs them, read back by
// tobj disk check, by a node's scan and by util-linux, which must all agree;
// and the drive texts, sizes and devices it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "diskimage/image.h"
#include "kit/outside_tools.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;

// Runs tobj disk create and checks what it writes and what it refuses. A good layout goes through
// one test that creates the image, reads it back by disk check, by a scan of it as a disk of the
// node and by util-linux, and compares the three with the expected drives. A second table holds
// refused command lines, after which no image may exist. The single tests cover what --force
// changes and how a device is guarded: it is looked up, then confirmed, then required to be a
// block device.
struct Drive {
    uint64_t bytes;
    unsigned type;
};

// `logical` holds the COUNT:SIZE[:TYPE] texts given to the tool, `drives` what they must expand
// to: "2:4M" and "1:1M:0x0e" make three drives of 4, 4 and 1 MiB. `size_bytes` states `size` in
// bytes, so the tool's reading of suffixes is tested too.
struct Layout {
    const char *name;
    std::vector<std::string> logical;
    const char *size;
    uint64_t size_bytes;
    uint32_t sector_size;
    std::vector<Drive> drives; // in chain order
};

// Repeats the list that disk check names in its reason for a type it does not accept. A drive of
// type 7 is still created, but must be reported as not eligible.
bool Accepted(unsigned type) {
    for (const unsigned t : {1u, 4u, 6u, 11u, 12u, 14u})
        if (t == type)
            return true;
    return false;
}

// The partitions as util-linux reads them: sfdisk --json for 512-byte sectors,
// fdisk's dump (through the kit) for others, which sfdisk does not know.
std::vector<kit::ToolPartition> ToolPartitions(const std::string &path, uint32_t sector_size) {
    std::vector<kit::ToolPartition> parts;
    if (sector_size != 512) {
        EXPECT_TRUE(kit::ReadPartitionsWithTool(path, &parts, sector_size));
        return parts;
    }
    const ToolRun run = RunLimited({"/usr/sbin/sfdisk", "--json", path});
    EXPECT_EQ(run.code, 0) << run.err;
    const Json doc = ParseJson(run);
    for (const Json &p : doc["partitiontable"]["partitions"]) {
        const std::string node = p["node"];
        kit::ToolPartition part;
        // sfdisk names a partition by the image's path and its number, as in "made.img5". Behind a
        // path that ends in a digit it puts a "p" first, at which stoi would throw, so the path
        // has to end otherwise.
        part.number = std::stoi(node.substr(path.size()));
        part.start = p["start"];
        part.size = p["size"];
        part.type = static_cast<uint8_t>(std::stoul(p["type"].get<std::string>(), nullptr, 16));
        parts.push_back(part);
    }
    return parts;
}

class DiskCreate : public ToolTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(DiskCreate, CheckScanAndUtilLinuxReadTheSameDrives) {
    const Layout &l = GetParam();
    const std::string image = ImagePath("made.img");
    const std::string ss = std::to_string(l.sector_size);
    std::vector<std::string> args = {"disk", "create", image, "--size", l.size, "--sector-size", ss};
    for (const std::string &drive_text : l.logical)
        args.insert(args.end(), {"--logical", drive_text});
    const ToolRun made = Tobj(args);
    ASSERT_EQ(made.code, 0) << made.err;

    const ToolRun check = Tobj({"disk", "check", image, "--sector-size", ss, "--json"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    const Json verdict = ParseJson(check);
    EXPECT_EQ(verdict["fit"], true);
    EXPECT_EQ(verdict["problems"], Json::array());
    ASSERT_EQ(verdict["drives"].size(), l.drives.size()) << check.out;

    const std::string disk = AddFileWithTool(image, -1, l.sector_size);
    const ToolRun scan = Tobj({"scan", "--json", disk});
    ASSERT_EQ(scan.code, 0) << scan.err;
    const Json slots = ParseJson(scan)["slots"];
    ASSERT_EQ(slots.size(), l.drives.size());

    const std::vector<kit::ToolPartition> parts = ToolPartitions(image, l.sector_size);
    ASSERT_EQ(parts.size(), l.drives.size() + 1) << "the extended partition and each drive";
    EXPECT_EQ(parts[0].number, 1);
    EXPECT_EQ(parts[0].type, 5);

    // One MiB in sectors, 2048 of 512 bytes or 256 of 4096, as hidden_sectors and the starts from
    // util-linux are counted in sectors.
    const uint64_t mib = (1u << 20) / l.sector_size;
    uint64_t extended_end = 0;
    for (size_t k = 0; k < l.drives.size(); ++k) {
        SCOPED_TRACE("drive " + std::to_string(k));
        const Json &d = verdict["drives"][k];
        const bool eligible = Accepted(l.drives[k].type);
        EXPECT_EQ(d["type"], l.drives[k].type);
        EXPECT_EQ(d["length"], l.drives[k].bytes);
        EXPECT_EQ(d["eligible"], eligible) << d["reason"];
        // Alignment holds even where sizes are off the MiB. With "2:1536k" the first drive takes 2
        // MiB to 3.5 MiB; the next EBR moves up to 4 MiB and its drive to 5 MiB, ending at 6.5
        // MiB, so the third drive starts at 8 MiB.
        EXPECT_EQ(d["starting_offset"].get<uint64_t>() % (1u << 20), 0u) << "MiB aligned";
        EXPECT_EQ(d["hidden_sectors"], mib) << "one MiB behind its EBR";
        EXPECT_EQ(slots[k]["eligible"], eligible);
        EXPECT_EQ(slots[k]["starting_offset"], d["starting_offset"]);
        EXPECT_EQ(slots[k]["length"], d["length"]);
        const kit::ToolPartition &p = parts[k + 1];
        // Numbers 1 to 4 belong to the MBR's entries, so logical drives count from 5 in chain
        // order.
        EXPECT_EQ(p.number, static_cast<int>(k) + 5);
        EXPECT_EQ(p.type, l.drives[k].type);
        EXPECT_EQ(p.start * l.sector_size, d["starting_offset"].get<uint64_t>());
        EXPECT_EQ(p.size * l.sector_size, l.drives[k].bytes);
        // Holds the end of the last drive once the loop is over, which relies on `parts` being in
        // chain order.
        extended_end = p.start + p.size;
    }
    EXPECT_EQ(parts[0].start, mib) << "the extended partition starts at 1 MiB";
    EXPECT_EQ(parts[0].start + parts[0].size, extended_end) << "and ends with the last drive";
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), l.size_bytes);
}

// The type is 6 where none is given, and may be written in decimal or as 0x hexadecimal. A size
// without a suffix is in bytes: 1049088 is 1 MiB and one 512-byte sector.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DiskCreate,
    ::testing::Values(
        Layout{"ThreeOfType6", {"3:8M"}, "64M", 64u << 20, 512, {{8u << 20, 6}, {8u << 20, 6}, {8u << 20, 6}}},
        Layout{"MixedCountsAndTypes",
               {"3:8M", "1:16M:7"},
               "64m",
               64u << 20,
               512,
               {{8u << 20, 6}, {8u << 20, 6}, {8u << 20, 6}, {16u << 20, 7}}},
        Layout{"HexTypeAnd4096ByteSectors", {"2:4M", "1:1M:0x0e"}, "16M", 16u << 20, 4096,
               {{4u << 20, 6}, {4u << 20, 6}, {1u << 20, 14}}},
        Layout{"SizesOffTheMiBAndPlainBytes", {"2:1536k", "1:1049088:1"}, "10485760", 10u << 20, 512,
               {{1536u << 10, 6}, {1536u << 10, 6}, {1049088u, 1}}}),
    [](const auto &info) { return std::string(info.param.name); });

// Code 2 marks arguments that are wrong in themselves, 1 a well-formed request that the disk's
// size or the rules of disk check forbid. `says` is searched for in stderr and may be part of a
// message.
struct BadCreate {
    const char *name;
    std::vector<std::string> args; // behind "disk create <image>"
    int code;
    const char *says;
};

class DiskCreateRefusal : public ToolTest, public ::testing::WithParamInterface<BadCreate> {};

TEST_P(DiskCreateRefusal, SaysWhyAndLeavesNoImage) {
    const std::string image = ImagePath("refused.img");
    std::vector<std::string> args = {"disk", "create", image};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ToolRun run = Tobj(args);
    EXPECT_EQ(run.code, GetParam().code) << run.out << run.err;
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
    EXPECT_NE(access(image.c_str(), F_OK), 0) << "no image is left behind";
}

// 8389120 bytes are 8 MiB and 512: whole 512-byte sectors but not whole 4096-byte ones, so that
// case needs its --sector-size. In the last case slot 0 is eligible and the layout is still
// refused, because type 0x83 in slot 1 makes the disk unfit, where type 7 in MixedCountsAndTypes
// does not.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DiskCreateRefusal,
    ::testing::Values(
        // 1 MiB, then per drive its EBR's MiB and 8 MiB: 19 MiB.
        BadCreate{"NoFit", {"--size", "16M", "--logical", "2:8M"}, 1,
                  "the layout does not fit: it needs 19922944 bytes (19 MiB with the MiB rounded "
                  "up), the disk has 16777216: 3145728 bytes too few"},
        BadCreate{"BadSuffix", {"--size", "16M", "--logical", "1:8Q"}, 2, "bad size '8Q'"},
        BadCreate{"BadDiskSize", {"--size", "16MB", "--logical", "1:8M"}, 2, "--size: bad size '16MB'"},
        BadCreate{"NoSize", {"--logical", "1:8M"}, 2, "an image needs --size"},
        BadCreate{"TypeOutOfRange", {"--size", "16M", "--logical", "1:8M:256"}, 2, "bad type '256'"},
        BadCreate{"TypeZero", {"--size", "16M", "--logical", "1:8M:0"}, 2, "bad type '0'"},
        BadCreate{"ExtendedType", {"--size", "16M", "--logical", "1:8M:0x0f"}, 2,
                  "type 0x0f is an extended partition"},
        BadCreate{"ZeroCount", {"--size", "16M", "--logical", "0:8M"}, 2, "the count is a whole number"},
        BadCreate{"NoCount", {"--size", "16M", "--logical", "8M"}, 2, "give COUNT:SIZE[:TYPE]"},
        BadCreate{"NotWholeSectors", {"--size", "16M", "--logical", "1:1000"}, 2,
                  "not a whole number of 512-byte sectors"},
        BadCreate{"DiskNotWholeSectors",
                  {"--size", "8389120", "--logical", "1:1M", "--sector-size", "4096"}, 2,
                  "8389120 bytes are not a whole number of 4096-byte sectors"},
        BadCreate{"OtherSectorSize", {"--size", "16M", "--logical", "1:8M", "--sector-size", "1024"},
                  2, "--sector-size"},
        BadCreate{"NoLogical", {"--size", "16M"}, 2, "--logical"},
        // Layouts that disk check would refuse, told by its own words.
        BadCreate{"NoDriveTheSystemMounts", {"--size", "16M", "--logical", "1:8M:0x83"}, 1,
                  "tobj: no logical drive is eligible\n"
                  "tobj: slot 0 is not eligible: type 131 is not one the system mounts\n"
                  "tobj: disk check would refuse this layout: nothing is written (--force writes it "
                  "all the same)\n"},
        BadCreate{"UnmountedDriveBehindTheFirst", {"--size", "16M", "--logical", "1:2M", "--logical", "1:2M:0x83"},
                  1, "slot 1 is not eligible: type 131 is not one the system mounts\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ToolTest, DiskCreateKeepsAnExistingFileUnlessForced) {
    const std::string image = ImagePath("kept.img");
    diskimage::Image old(512, 64);
    // A mark in the old file, so that a rewrite with zeros would show in the comparison.
    old.bytes()[100] = 0x5A;
    old.Save(image);
    const ToolRun refused = Tobj({"disk", "create", image, "--size", "8M", "--logical", "1:2M"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find(image + " exists (give --force to overwrite it)"), std::string::npos)
        << refused.err;
    EXPECT_EQ(diskimage::ReadFile(image), old.bytes());

    const ToolRun forced =
        Tobj({"disk", "create", image, "--size", "8M", "--logical", "1:2M", "--force"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(diskimage::ReadFile(image).size(), 8u << 20);
    EXPECT_EQ(Tobj({"disk", "check", image}).code, 0);
}

TEST_F(ToolTest, DiskCreateWritesARefusedLayoutWithAWarningWhenForced) {
    const std::string image = ImagePath("forced.img");
    // The same pair of drives is refused in DiskCreateRefusal. --force turns the reasons into
    // warnings and the exit code into 0, but the disk stays unfit for the check below.
    const ToolRun run = Tobj({"disk", "create", image, "--size", "16M", "--logical", "1:2M", "--logical",
                              "1:2M:0x83", "--force"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("tobj: warning: slot 1 is not eligible: type 131 is not one the system mounts\n"
                           "tobj: warning: writing, as --force asks, a layout that tobj disk check refuses\n"),
              std::string::npos)
        << run.err;
    // One drive, one numbering: the slot, and the library's table number
    // labelled as such wherever it shows.
    const ToolRun check = Tobj({"disk", "check", image});
    EXPECT_EQ(check.code, 1) << check.out;
    EXPECT_NE(check.out.find("  problem: the EBR of slot 1 (partition table 3 in the library's log) holds no "
                             "logical drive the system recognizes (its first entry is of type 131)\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("  Error: The first partition entry in partition table 3 [slot 1] is not a "
                             "recognized partition\n"),
              std::string::npos)
        << check.out;
}

// A regular file given as --device: without a terminal the confirmation is
// refused first (the device's size is named there), with --yes it is refused
// as no block device; either way the file keeps its bytes.
TEST_F(ToolTest, DiskCreateOnADeviceNeedsATerminalOrYesAndABlockDevice) {
    const std::string file = ImagePath("not-a-device.img");
    diskimage::Image old(512, 16384);
    old.bytes()[510] = 0x55;
    old.Save(file);
    // The answer waits on stdin, but as that is no terminal it must not count: --yes has to be
    // given instead.
    const ToolRun asked = TobjWithInput({"disk", "create", "--device", file, "--logical", "1:2M"}, "yes\n");
    EXPECT_EQ(asked.code, 1);
    EXPECT_NE(asked.err.find("laying out " + file + " destroys what it holds: without a terminal "
                             "to confirm on, give --yes"),
              std::string::npos)
        << asked.err;

    const ToolRun yes = Tobj({"disk", "create", "--device", file, "--logical", "1:2M", "--yes"});
    EXPECT_EQ(yes.code, 1);
    EXPECT_NE(yes.err.find(file + " is not a block device"), std::string::npos) << yes.err;
    EXPECT_EQ(diskimage::ReadFile(file), old.bytes());

    const ToolRun both = Tobj({"disk", "create", file, "--device", file, "--logical", "1:2M"});
    EXPECT_EQ(both.code, 2) << "an image and a device exclude each other: " << both.err;
    // Given without --yes, and still the message is about the device and not about a terminal: it
    // is looked up before the confirmation.
    const ToolRun missing = Tobj({"disk", "create", "--device", file + ".gone", "--logical", "1:2M"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("cannot use " + file + ".gone"), std::string::npos) << missing.err;
}

// On a terminal (util-linux script gives tobj one) the question names the
// device and its size; only "yes" goes on.
TEST_F(ToolTest, DiskCreateOnADeviceAsksOnATerminal) {
    const std::string file = ImagePath("asked.img");
    // 16384 sectors of 512 bytes are the 8388608 bytes, 8 MiB, that the question must name.
    diskimage::Image old(512, 16384);
    old.Save(file);
    // `script -c` hands this one string to a shell, so the paths in it must be free of spaces and
    // of characters special to the shell.
    const std::string command =
        std::string(TOBJ_PATH) + " disk create --device " + file + " --logical 1:2M";
    // Both answers end in code 1, so the text tells them apart. After "yes" the tool goes on to
    // the test for a block device, which a regular file fails; this shows that the answer was
    // taken without a real device being laid out.
    const std::pair<const char *, const char *> answers[] = {
        {"no\n", "tobj: not confirmed: " },
        {"yes\n", " is not a block device"},
    };
    for (const auto &[answer, says] : answers) {
        SCOPED_TRACE(answer);
        // -e makes script return the exit code of tobj instead of its own, and /dev/null takes the
        // typescript. On the terminal that script makes, stdout and stderr of tobj arrive as one
        // stream, which is why the errors are looked for in run.out.
        const ToolRun run = RunLimited({"/usr/bin/script", "-qec", command, "/dev/null"}, true, answer);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("Lay out " + file + " (8 MiB, 8388608 bytes)? Everything on it is "
                               "lost. Type 'yes' to go on: "),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(says), std::string::npos) << run.out;
    }
    EXPECT_EQ(diskimage::ReadFile(file), old.bytes());
}

} // namespace
} // namespace tooltest
