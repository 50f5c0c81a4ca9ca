// util-linux, ntfs-3g and dosfstools as outside witnesses: images they make
// check the layout reader and the file-system probe against tools we did not
// write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diskimage/image.h"
#include "kit/outside_tools.h"
#include "testbed/process.h"
#include "testbed/temp_file.h"

namespace kit {
namespace {

// The tools live in sbin, which a plain user's PATH may leave out.
std::string FindTool(const std::string &name) {
    // The fixed folders come after those of PATH, so a tool found through PATH wins.
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t begin = 0;
    while (begin < dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
        // An empty element, as in "/bin::/sbin", has end == begin and is passed over instead of
        // being tried as "/<name>".
        if (end > begin && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return "";
}

// Result of one tool run. `ok` starts false, so a tool that was never started counts as failed.
struct ToolRun {
    bool ok = false;
    std::string command; // for the printout
    std::string output;  // standard output, then standard error
};

// Runs the tool argv[0], looked up where tools live, with `input` on stdin.
ToolRun RunTool(std::vector<std::string> argv, const std::string &input) {
    ToolRun run;
    for (const std::string &a : argv)
        run.command += (run.command.empty() ? "" : " ") + a;
    // The bare name is kept for the messages, since argv[0] becomes the full path. The printed
    // command was put together before that and shows the bare name too.
    const std::string name = argv[0];
    argv[0] = FindTool(name);
    if (argv[0].empty()) {
        run.output = "kit: " + name + " not found\n";
        return run;
    }
    const testbed::ProgramRun program = testbed::RunProgram(argv, input);
    run.ok = program.code == 0;
    // Both streams go into one text, so a caller can search it for messages wherever the tool
    // wrote them.
    run.output = program.out + program.err;
    if (!run.ok)
        run.output += "kit: " + name + " failed (exit " + std::to_string(program.code) + ")\n";
    return run;
}

// Hands back run.ok, so callers can print and return in one step. The flush puts the text out
// before anything that is written later past this buffer.
bool Print(const ToolRun &run) {
    std::printf("$ %s\n%s", run.command.c_str(), run.output.c_str());
    std::fflush(stdout);
    return run.ok;
}

// fdisk reads and writes scripts only through files named at its prompt.
bool WriteText(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The dump script of `path`: "label-id: 0x...", then "<path><n> : start= .., size= .., type=..".
bool Dump(const std::string &path, uint32_t sector_size, std::string *script) {
    if (sector_size == 512) {
        // sfdisk writes the dump to standard output, so its output is the script. It is printed
        // only on failure, where Print() also supplies the false.
        const ToolRun run = RunTool({"sfdisk", "--dump", path}, "");
        *script = run.output;
        return run.ok || Print(run);
    }
    testbed::TempFile out("kit-fdisk-dump");
    // The answers typed at fdisk's prompt: "O" and a file name save the layout as a script, "q"
    // leaves without changing the disk.
    const ToolRun run =
        RunTool({"fdisk", "-b", std::to_string(sector_size), path}, "O\n" + out.path() + "\nq\n");
    const std::vector<uint8_t> bytes = diskimage::ReadFile(out.path());
    script->assign(bytes.begin(), bytes.end());
    return (run.ok && !script->empty()) || Print(run);
}

} // namespace

bool RunSfdisk(const std::string &path, const std::string &script, uint32_t sector_size) {
    // The two options keep sfdisk from checking whether the disk is in use and from telling the
    // kernel about the new table.
    if (sector_size == 512)
        return Print(RunTool({"sfdisk", "--no-reread", "--no-tell-kernel", path}, script));
    testbed::TempFile script_file("kit-fdisk-script");
    if (!WriteText(script_file.path(), script))
        return false;
    // "I" and a file name load the script, "w" writes the table to the disk and ends fdisk. The
    // script file has to be complete before fdisk starts.
    ToolRun run = RunTool({"fdisk", "-b", std::to_string(sector_size), path},
                          "I\n" + script_file.path() + "\nw\n");
    // fdisk goes on (and exits 0) after a script it could not apply.
    if (run.output.find("Failed to apply script") != std::string::npos)
        run.ok = false;
    return Print(run);
}

namespace {

// Runs a formatter (`argv`, the volume's path to be appended) on a volume file of
// `size_bytes` and copies the volume into `path` at `offset_bytes`.
bool FormatRegion(const std::string &path, uint64_t offset_bytes, uint64_t size_bytes,
                  std::vector<std::string> argv) {
    // Checked before any work, because writing past the end would silently make the image longer.
    // A 1 MiB volume at offset 1048576 needs a file of at least 2097152 bytes.
    struct stat image;
    if (stat(path.c_str(), &image) != 0 ||
        static_cast<uint64_t>(image.st_size) < offset_bytes + size_bytes) {
        std::fprintf(stderr, "kit: region of %s for %s lies outside the file\n", path.c_str(),
                     argv[0].c_str());
        return false;
    }
    testbed::TempFile volume("kit-volume");
    // Sets the file to exactly the volume's size, from which the formatter takes its own. Working
    // on a separate file keeps it away from the rest of the image.
    if (!volume.ok() || truncate(volume.path().c_str(), static_cast<off_t>(size_bytes)) != 0) {
        std::perror("kit: cannot make the volume file");
        return false;
    }
    // The volume comes last, after all options. `argv` is this function's own copy, so the
    // caller's list doesn't change.
    argv.push_back(volume.path());
    if (!Print(RunTool(argv, "")))
        return false;
    const std::vector<uint8_t> data = diskimage::ReadFile(volume.path());
    // Opened without O_TRUNC, so the bytes of the image outside the region stay as they are.
    const int target = open(path.c_str(), O_WRONLY);
    // The size must still match after formatting: a short read or a file that the tool resized
    // would leave the region half filled or write beyond it. A partial write counts as failure as
    // well.
    const bool ok = target >= 0 && data.size() == size_bytes &&
                    pwrite(target, data.data(), data.size(), static_cast<off_t>(offset_bytes)) ==
                        static_cast<ssize_t>(data.size());
    if (target >= 0)
        close(target);
    if (!ok)
        std::fprintf(stderr, "kit: cannot copy the volume into %s\n", path.c_str());
    return ok;
}

} // namespace

bool RunMkntfs(const std::string &path, uint64_t offset_bytes, uint64_t size_bytes,
               uint32_t sector_size) {
    // The tool sees a plain file that starts at 0, so it can find out neither the volume's place
    // on the disk nor a drive geometry; both are passed in. The start counts in sectors: offset
    // 1048576 with 512-byte sectors gives 2048. -F makes it accept something that is no block
    // device.
    return FormatRegion(path, offset_bytes, size_bytes,
                        {"mkntfs", "-F", "-f", "-Q", "-s", std::to_string(sector_size), "-p",
                         std::to_string(offset_bytes / sector_size), "-H", "255", "-S", "63"});
}

bool RunMkfsFat(const std::string &path, uint64_t offset_bytes, uint64_t size_bytes,
                int fat_bits, uint32_t sector_size) {
    // -h is the number of sectors in front of the volume, which the tool can't learn from the
    // separate volume file.
    std::vector<std::string> argv = {"mkfs.fat", "-F", std::to_string(fat_bits), "-S",
                                     std::to_string(sector_size), "-h",
                                     std::to_string(offset_bytes / sector_size)};
    // One sector per cluster keeps the smallest possible FAT32 volume small: the type needs at
    // least 65525 clusters, which is about 32 MiB with 512-byte sectors.
    if (fat_bits == 32) {
        argv.push_back("-s");
        argv.push_back("1");
    }
    return FormatRegion(path, offset_bytes, size_bytes, argv);
}

// Takes the partitions from the text of the dump, one for each line that starts with the image's
// path. `label_id` may be null; it is written only when the dump has such a line. *parts is
// emptied once the dump succeeds, and may hold the earlier rows when a later one makes the call
// fail.
bool ReadPartitionsWithTool(const std::string &path, std::vector<ToolPartition> *parts,
                            uint32_t sector_size, uint32_t *label_id) {
    std::string script;
    if (!Dump(path, sector_size, &script))
        return false;
    parts->clear();
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind(..., 0) == 0 asks whether the line starts with the text. The text is 10 characters
        // long, and base 16 accepts the "0x" after it.
        if (label_id && line.rfind("label-id: ", 0) == 0)
            *label_id = static_cast<uint32_t>(std::stoul(line.substr(10), nullptr, 16));
        const size_t colon = line.find(" : start=");
        if (line.rfind(path, 0) != 0 || colon == std::string::npos)
            continue;
        ToolPartition p;
        // A path ending in a digit gets "p" before the partition number.
        const size_t digits = line[path.size()] == 'p' ? path.size() + 1 : path.size();
        // With path "/t/d1" the line "/t/d1p2 : start= 2048, ..." has 'p' at index 5, so the
        // number runs from 6 up to the " : start=" at 7 and is 2. The start value follows 9
        // characters later; stoull skips the blanks before it.
        p.number = std::stoi(line.substr(digits, colon - digits));
        p.start = std::stoull(line.substr(colon + 9));
        const size_t size = line.find("size=", colon);
        const size_t type = line.find("type=", colon);
        if (size == std::string::npos || type == std::string::npos)
            return false;
        p.size = std::stoull(line.substr(size + 5));
        // Types are hexadecimal without a prefix: "type=c" is 12.
        p.type = static_cast<uint8_t>(std::stoul(line.substr(type + 5), nullptr, 16));
        parts->push_back(p);
    }
    return true;
}

// Reads the table with partx, one row of four columns per partition, and converts it to the
// caller's sectors so that it can be compared with the other reader. *parts stays untouched when
// the tool fails.
bool ReadPartitionsAsKernel(const std::string &path, std::vector<ToolPartition> *parts,
                            uint32_t sector_size) {
    const ToolRun run = RunTool({"partx", "--show", "--noheadings", "--output",
                                 "NR,START,SECTORS,TYPE", "--sector-size",
                                 std::to_string(sector_size), path},
                                "");
    if (!run.ok)
        return Print(run);
    parts->clear();
    std::istringstream lines(run.output);
    std::string type;
    ToolPartition p;
    // START and SECTORS come in 512-byte units whatever the sector size.
    while (lines >> p.number >> p.start >> p.size >> type) {
        // Multiplied before dividing, so no remainder is lost early: with 4096-byte sectors a
        // START of 2048 becomes 2048 * 512 / 4096 = 256.
        p.start = p.start * 512 / sector_size;
        p.size = p.size * 512 / sector_size;
        p.type = static_cast<uint8_t>(std::stoul(type, nullptr, 16));
        parts->push_back(p);
    }
    return true;
}

} // namespace kit
