// The tool on odd input: node roots it cannot use, disk paths that hold no disk,
// disk numbers at the edges of their range, control bytes in stamps, and many
// runs at once. Each case gives an exit code and a message, never an abort
// (134) and never a hang: every run ends within the tool tests' time limit.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tobjplat/node/machine.h"
#include "tool_test.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// Runs one table of odd inputs through one test body. A row of kCases gives the expected exit
// code, the number of runs at once and a function that prepares the node and returns a CaseRun
// with the arguments and the expected texts. The fixture ToolCases supplies those functions with
// disks and paths; they run inside the test, when its root exists. The body then starts the runs
// and holds each result against the row. The class is declared ahead because ToolCase names it in
// a function type before it is defined.
class ToolCases;

// What a case runs and what it must print: each text of `out` and `err` is
// looked for in its stream; `never` must stand in neither.
struct CaseRun {
    // The texts are parts to look for, not whole streams, so a row states what matters to it.
    // Empty lists ask for nothing.
    std::vector<std::string> args;
    std::vector<std::string> out;
    std::vector<std::string> err;
    // Empty means that nothing is forbidden; the test skips the check then.
    std::string never = "";
    // Words put in front of the tobj command. The test passes them on for a single run but not for
    // runs at once, so a row with more runs can't use them.
    std::vector<std::string> wrapper = {};
    std::string skip = ""; // why the case can't be made here
};

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// nothing but letters, digits and underscores.
struct ToolCase {
    const char *name;
    int code;
    int runs; // at once; every run must end with `code` and print the same
    // A function and not ready data, because paths depend on the test's root, which is not known
    // when the table is built.
    std::function<CaseRun(ToolCases &)> prepare;
};

class ToolCases : public ToolTest, public ::testing::WithParamInterface<ToolCase> {
public:
    // The functions of the table are not members of the fixture, so it passes on publicly what
    // they need.
    std::string Path(const std::string &name) const { return ImagePath(name); }
    const std::string &Root() const { return root(); }
    // A disk of two raw logical drives, the first stamped with `stamp`.
    std::string AddStamped(const std::string &file, const std::string &stamp, int number = -1) {
        return AddWithTool(Stamped(stamp), file, number);
    }
    // The same disk saved as `file` only; gives its path.
    std::string SaveStamped(const std::string &file, const std::string &stamp) {
        Stamped(stamp).Save(Path(file));
        return Path(file);
    }
    static kit::Image Stamped(const std::string &stamp) {
        kit::Image image(512, 0);
        image.Standard({{.stamp = stamp}, {}});
        return image;
    }
    // A disk whose backing file is then replaced by a FIFO.
    void AddDiskTurnedFifo() {
        // The disk is added while its file is still regular, since add-disk refuses a FIFO. A
        // failed ASSERT here leaves this function alone; the test looks for it after prepare.
        AddStamped("disk.img", "fifo");
        fs::remove(Path("disk.img"));
        ASSERT_EQ(mkfifo(Path("disk.img").c_str(), 0600), 0);
    }
    // A root of exactly `length` characters under the test's root.
    std::string RootOfLength(size_t length) const {
        // Adds folders of at most 200 characters, below the usual limit of 255 for one name. With
        // 250 characters to go, the first step adds "/" and 200, the second "/" and 48, which is
        // exact. With one to go, part is 0 and "/r" runs one over, which substr cuts off. The
        // length must not be less than that of root(), or the cut would go into the root itself.
        std::string path = root();
        while (path.size() < length) {
            const size_t part = std::min<size_t>(length - path.size() - 1, 200);
            path += "/" + std::string(part == 0 ? 1 : part, 'r');
        }
        return path.substr(0, length);
    }
};

// The upper bound is the largest 32-bit signed integer, 2^31 - 1. The rows put the refused text in
// front, so the whole end of the message is checked.
constexpr char kNotADiskNumber[] = " is not a disk number (0 to 2147483647)\n";
constexpr char kNotADisk[] = " (give PhysicalDrive<n> or <n>, n from 0 to 2147483647)\n";
// ESC ] 0 ; ... BEL sets a terminal's title, ESC [ 2 J clears it, CR and LF
// fake rows.
const std::string kControlStamp = "\x1b]0;owned\x07\x1b[2J\rfake\nrow\\";

// The rows at a limit come in pairs, one on each side of it: the longest root and one character
// more, the largest disk number and one more. Exit code 2 stands for an argument refused by its
// form, 1 for a command that was understood and failed.
const ToolCase kCases[] = {
    {"MachinePathTooLong", 1, 1,
     [](ToolCases &t) {
         // 5000 characters are too many both for one name (255) and for a whole path on Linux
         // (4096).
         const std::string node = t.Root() + "/" + std::string(5000, 'a') + "/node";
         return CaseRun{{"--machine", node, "list"}, {}, {": File name too long\n"}};
     }},
    {"MachinePathInASymlinkLoop", 1, 1,
     [](ToolCases &t) {
         // The two links point at each other, so resolving either gives ELOOP, whose text is
         // expected below.
         fs::create_symlink(t.Path("b"), t.Path("a"));
         fs::create_symlink(t.Path("a"), t.Path("b"));
         const std::string node = t.Path("a") + "/node";
         return CaseRun{{"--machine", node, "list"},
                        {},
                        {"tobj: cannot use the machine root " + node +
                         ": Too many levels of symbolic links\n"}};
     }},
    {"MachinePathWithoutPermission", 1, 1,
     [](ToolCases &t) {
         fs::create_directory(t.Path("locked"));
         fs::permissions(t.Path("locked"), fs::perms::none);
         const std::string node = t.Path("locked") + "/node";
         CaseRun run{{"--machine", node, "list"},
                     {},
                     {"tobj: cannot use the machine root " + node + ": Permission denied\n"}};
         // Root passes every permission check; without the two capabilities
         // that let it, it meets the folder's mode as anyone does.
         if (geteuid() == 0) {
             // Taking the capabilities out of the bounding set keeps the program that setpriv
             // starts from getting them, even as root.
             run.wrapper = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search",
                            "--"};
             // A trial with /bin/true tells whether setpriv exists and may do this here. If not,
             // the case is skipped, because a root run would walk into the folder and fail for the
             // wrong reason.
             const ToolRun probe = RunLimited({run.wrapper[0], run.wrapper[1], "--", "/bin/true"});
             if (probe.code != 0)
                 run.skip = "running as root, and setpriv cannot drop the capabilities that "
                            "pass permission checks: " + probe.err;
         }
         return run;
     }},
    {"InitOfARootTooLongForTheProgramLinks", 1, 1,
     [](ToolCases &t) {
         // One character over the limit. The limit comes from the library, so the row stays at the
         // edge if that changes.
         const std::string node = t.RootOfLength(tobjplat::MaxRootLength() + 1);
         return CaseRun{{"--machine", node, "machine", "init"},
                        {},
                        {"the root has " + std::to_string(node.size()) + " characters; at most " +
                         std::to_string(tobjplat::MaxRootLength()) +
                         " leave room for the program links in <root>/bin within MAX_PATH "
                         "(260)\n"}};
     }},
    {"InitOfTheLongestRoot", 0, 1,
     [](ToolCases &t) {
         // Exactly at the limit: this must still succeed, so that the check is not one too strict.
         const std::string node = t.RootOfLength(tobjplat::MaxRootLength());
         return CaseRun{{"--machine", node, "machine", "init"},
                        {"log of tobj: " + node + "/bin/tobj.log\n"},
                        {}};
     }},
    {"AddDiskOfAFifo", 1, 1,
     [](ToolCases &t) {
         // EXPECT and not ASSERT, because the function returns a value and ASSERT can leave none
         // but void functions. The FIFO has no writer, so a plain open for reading would block;
         // the tool must look at the file's type first.
         EXPECT_EQ(mkfifo(t.Path("fifo").c_str(), 0600), 0);
         return CaseRun{{"machine", "add-disk", t.Path("fifo")},
                        {},
                        {"tobj: not a regular file or block device: " + t.Path("fifo") + "\n"}};
     }},
    {"AddDiskOfAFolder", 1, 1,
     [](ToolCases &t) {
         fs::create_directory(t.Path("folder"));
         return CaseRun{{"machine", "add-disk", t.Path("folder")},
                        {},
                        {"tobj: not a regular file or block device: " + t.Path("folder") + "\n"}};
     }},
    {"AddDiskOfDevNull", 1, 1,
     [](ToolCases &) {
         // /dev/null is a character device: it opens without trouble, so the refusal has to come
         // from its type.
         return CaseRun{{"machine", "add-disk", "/dev/null"},
                        {},
                        {"tobj: not a regular file or block device: /dev/null\n"}};
     }},
    {"RenumberOfADiskTurnedFifo", 1, 1,
     [](ToolCases &t) {
         // The disk is in the table but its file has changed since. The reason must be given for
         // the disk by name, and the command must end although nobody writes to the FIFO.
         t.AddDiskTurnedFifo();
         return CaseRun{{"renumber"},
                        {"PhysicalDrive0: not rewritten (the disk cannot be opened (error 5: " +
                         t.Path("disk.img") + " is neither a regular file nor a block device))"},
                        {"tobj: ResetPartitionInfo gave 0\n"}};
     }},
    {"ListOfADiskTurnedFifo", 1, 1,
     [](ToolCases &t) {
         t.AddDiskTurnedFifo();
         return CaseRun{{"list"},
                        {"no disk holds an eligible raw logical partition"},
                        {"tobj: PhysicalDrive0 left out: the disk cannot be opened (error 5: " +
                         t.Path("disk.img") + " is neither a regular file nor a block device)\n"}};
     }},
    {"ScanOfADiskTurnedFifo", 1, 1,
     [](ToolCases &t) {
         t.AddDiskTurnedFifo();
         return CaseRun{{"scan", "0"},
                        {},
                        {"tobj: scan of PhysicalDrive0 failed: the disk cannot be opened"}};
     }},
    {"AddDiskNumberZero", 0, 1,
     [](ToolCases &t) {
         // Another disk holds 5, and 0 is given outright: the lower edge is a valid number, not a
         // sign that none was given.
         t.AddStamped("a.img", "x", 5);
         return CaseRun{{"machine", "add-disk", "--number", "0", t.SaveStamped("b.img", "y")},
                        {"PhysicalDrive0\n"},
                        {}};
     }},
    {"AddDiskNumberLargest", 0, 1,
     [](ToolCases &t) {
         t.AddStamped("a.img", "x", 5);
         return CaseRun{{"machine", "add-disk", "--number", "2147483647", t.SaveStamped("b.img", "y")},
                        {"PhysicalDrive2147483647\n"},
                        {}};
     }},
    {"AddDiskNumberPastTheLargest", 2, 1,
     [](ToolCases &t) {
         // 2147483648 is 2^31, one more than a signed 32-bit number can hold. It must be refused
         // and not wrap to a negative disk.
         t.AddStamped("a.img", "x", 5);
         return CaseRun{{"machine", "add-disk", "--number", "2147483648", t.Path("a.img")},
                        {},
                        {std::string("--number: 2147483648") + kNotADiskNumber}};
     }},
    {"AddDiskNumberNegative", 2, 1,
     [](ToolCases &t) {
         // "-1" must be read as the value of --number and refused as a number, with the same range
         // in the message as at the upper edge.
         t.AddStamped("a.img", "x", 5);
         return CaseRun{{"machine", "add-disk", "--number", "-1", t.Path("a.img")},
                        {},
                        {std::string("--number: -1") + kNotADiskNumber},
                        "179769"}; // not the bound of a double
     }},
    {"ScanOfTheLargestNumber", 0, 1,
     [](ToolCases &t) {
         // The largest number has to come through unharmed in both places where it is printed, the
         // disk's name and the device path.
         t.AddStamped("a.img", "top", 2147483647);
         return CaseRun{{"scan", "PhysicalDrive2147483647"},
                        {"PhysicalDrive2147483647 (disk 2147483647)",
                         "\\Device\\Harddisk2147483647\\Partition1"},
                        {}};
     }},
    {"RemoveDiskOfTheLargestNumber", 0, 1,
     [](ToolCases &t) {
         t.AddStamped("a.img", "top", 2147483647);
         return CaseRun{{"machine", "remove-disk", "2147483647"},
                        {"removed PhysicalDrive2147483647\n"},
                        {}};
     }},
    {"SetPartitionNumberOnTheLargestNumber", 0, 1,
     [](ToolCases &t) {
         t.AddStamped("a.img", "top", 2147483647);
         return CaseRun{{"machine", "set-partition-number", "PhysicalDrive2147483647", "8", "7"},
                        {"PhysicalDrive2147483647 entry 8: partition number 7\n"},
                        {}};
     }},
    {"ScanOfATenDigitNameOfNoDisk", 1, 1,
     [](ToolCases &) {
         // 1234567890 has as many digits as the largest number but is below it, so the name is
         // valid and the failure is that there is no such disk: exit code 1 and not 2.
         return CaseRun{{"scan", "PhysicalDrive1234567890"},
                        {},
                        {"tobj: scan of PhysicalDrive1234567890 failed: the disk cannot be opened "
                         "(error 2: not found)\n"}};
     }},
    {"RemoveDiskPastTheLargest", 2, 1,
     [](ToolCases &) {
         return CaseRun{{"machine", "remove-disk", "PhysicalDrive2147483648"},
                        {},
                        {std::string("not a disk: PhysicalDrive2147483648") + kNotADisk}};
     }},
    {"RemoveDiskNegative", 2, 1,
     [](ToolCases &) {
         // A leading dash in a positional argument: the message must speak of a disk, not of an
         // unknown option.
         return CaseRun{{"machine", "remove-disk", "-1"},
                        {},
                        {std::string("not a disk: -1") + kNotADisk}};
     }},
    {"ControlBytesOfAStampInText", 0, 1,
     [](ToolCases &t) {
         // In text, control bytes come out as \x and two hex digits: ESC as \x1b, BEL as \x07, CR
         // as \x0d and LF as \x0a. The backslash that ends the stamp stays single. The stamp thus
         // keeps to one row, and no raw ESC may reach the terminal.
         t.AddStamped("a.img", kControlStamp);
         return CaseRun{{"list"},
                        {"  \\x1b]0;owned\\x07\\x1b[2J\\x0dfake\\x0arow\\\n"},
                        {},
                        "\x1b"};
     }},
    {"ControlBytesOfAStampInJson", 0, 1,
     [](ToolCases &t) {
         t.AddStamped("a.img", kControlStamp);
         return CaseRun{{"scan", "--json", "0"},
                        {R"("link_name": "\u001b]0;owned\u0007\u001b[2J\rfake\nrow\\",)"},
                        {},
                        "\x1b"};
     }},
    {"HighBytesOfStampsInTextStayApart", 0, 1,
     [](ToolCases &t) {
         // The same word in UTF-8 (c3 a9) and in Latin-1 (e9). Text shows the bytes from 0x80 up
         // as hex, so the two names stay distinct.
         t.AddStamped("a.img", "caf\xc3\xa9");
         t.AddStamped("b.img", "caf\xe9");
         return CaseRun{{"list"}, {"  caf\\xc3\\xa9\n", "  caf\\xe9\n"}, {}, "\xe9"};
     }},
    {"HighBytesOfStampsInJsonStayApart", 0, 1,
     [](ToolCases &t) {
         // Byte c3 becomes U+00C3, in UTF-8 c3 83; a9 becomes c2 a9; e9 becomes c3 a9. The
         // forbidden ef bf bd is U+FFFD, the replacement character, which would make different bad
         // bytes look alike.
         t.AddStamped("a.img", "caf\xc3\xa9");
         t.AddStamped("b.img", "caf\xe9");
         // U+00C3 U+00A9, then U+00E9: a code point for each byte.
         return CaseRun{{"list", "--json"},
                        {"\"link_name\": \"caf\xc3\x83\xc2\xa9\",",
                         "\"link_name\": \"caf\xc3\xa9\","},
                        {},
                        "\xef\xbf\xbd"};
     }},
    {"HundredInitsOfOneNewRootAtOnce", 0, 100,
     [](ToolCases &t) {
         // The root does not exist yet, so the runs race to create the folder, the database and
         // the link. The losers must take what the winner made and report the same as the winner.
         const std::string node = t.Path("fresh");
         return CaseRun{{"--machine", node, "machine", "init"},
                        {"machine root: " + node + "\nlog of tobj: " + node + "/bin/tobj.log\n"},
                        {}};
     }},
    {"HundredListsOfOneNodeAtOnce", 0, 100,
     [](ToolCases &t) {
         t.AddStamped("a.img", "one");
         t.AddStamped("b.img", "two");
         return CaseRun{{"list"}, {"\nPhysicalDrive0  0 ", "\nPhysicalDrive1  0 "}, {}};
     }},
};

TEST_P(ToolCases, EndWithTheirExitCodeAndMessage) {
    const ToolCase &c = GetParam();
    const CaseRun run = c.prepare(*this);
    // A fatal failure in a helper that prepare called does not stop this function, so it is asked
    // for here, before tobj runs on a node that was not set up.
    ASSERT_FALSE(HasFatalFailure());
    if (!run.skip.empty())
        GTEST_SKIP() << run.skip;
    const std::vector<ToolRun> results =
        c.runs == 1 ? std::vector<ToolRun>{Tobj(run.args, true, run.wrapper)}
                    : TobjTogether(run.args, c.runs);
    for (const ToolRun &r : results) {
        // 134 is 128 plus 6, the number of SIGABRT. It would fail the next check too, but here the
        // message says what happened.
        EXPECT_NE(r.code, 134) << "aborted:\n" << r.err;
        EXPECT_EQ(r.code, c.code) << "stdout:\n" << r.out << "stderr:\n" << r.err;
        for (const std::string &text : run.out)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\nnot in:\n" << r.out;
        for (const std::string &text : run.err)
            EXPECT_NE(r.err.find(text), std::string::npos) << text << "\nnot in:\n" << r.err;
        // The guard is needed: find("") gives 0 and not npos, so an empty text would fail every
        // row that forbids nothing.
        if (!run.never.empty()) {
            EXPECT_EQ((r.out + r.err).find(run.never), std::string::npos) << r.out << r.err;
        }
        // With one run this compares the output with itself; it has an effect in the rows with 100
        // runs.
        EXPECT_EQ(r.out, results.front().out) << "runs at once print the same";
    }
}

INSTANTIATE_TEST_SUITE_P(Odd, ToolCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tooltest
