#include "tobj/demo/demo_disks.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "diskimage/image.h"
#include "tobj/cluster/cluster_up.h"

namespace tobj {
namespace {

constexpr uint32_t kSectorSize = 512;

// A formatter found on this host and the partition type its file system is
// given; with none, a FAT boot sector of our own stands in for one.
struct Formatter {
    std::string program; // full path, "" for the boot sector of our own
    std::string name;
    std::string file_system;
    unsigned type;
};

Formatter ChooseFormatter() {
    if (std::string p = testbed::FindProgram("mkntfs"); !p.empty())
        return {p, "mkntfs", "NTFS", 7};
    // mkfs.fat makes FAT12 on a drive of this size: type 1.
    if (std::string p = testbed::FindProgram("mkfs.fat"); !p.empty())
        return {p, "mkfs.fat", "FAT", 1};
    return {"", "a FAT boot sector written by tobj", "FAT", 1};
}

struct Drive {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t hidden_sectors = 0;
};

bool RunOk(const std::vector<std::string> &argv, testbed::ProgramRun *run, std::string *why) {
    *run = testbed::RunProgram(argv);
    if (run->code == 0)
        return true;
    std::string command;
    for (const std::string &a : argv)
        command += (command.empty() ? "" : " ") + a;
    *why = "'" + command + "' gave " + std::to_string(run->code) + ": " + run->out + run->err;
    return false;
}

// The last logical drive of the image, as the library's own scan places it.
bool LastDrive(const std::string &path, Drive *drive, std::string *why) {
    testbed::ProgramRun run;
    if (!RunOk({SelfPath(), "disk", "check", path, "--json"}, &run, why))
        return false;
    const nlohmann::json json = nlohmann::json::parse(run.out, nullptr, false);
    if (json.is_discarded() || !json.contains("drives") || json["drives"].empty()) {
        *why = "disk check of " + path + " gave no drives: " + run.out;
        return false;
    }
    const nlohmann::json &last = json["drives"].back();
    drive->offset = last.value("starting_offset", uint64_t{0});
    drive->length = last.value("length", uint64_t{0});
    drive->hidden_sectors = last.value("hidden_sectors", uint64_t{0});
    return true;
}

// Copies the file `from` into `image` at byte `offset`.
bool CopyInto(const std::string &from, const std::string &image, uint64_t offset, std::string *why) {
    std::ifstream in(from, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!in || bytes.empty() || !out) {
        *why = "cannot copy the formatted drive " + from + " into " + image;
        return false;
    }
    return true;
}

// Formats the drive in a file of its own (so that the formatter sees the
// drive's bounds, not the whole disk) and puts that into the image.
bool Format(const Formatter &f, const std::string &image, const Drive &drive, std::string *why) {
    if (f.program.empty()) {
        diskimage::Image disk = diskimage::Image::Load(image, kSectorSize);
        disk.WriteBootSector(drive.offset / kSectorSize, diskimage::FileSystem::Fat);
        if (!disk.Save(image)) {
            *why = "cannot write the FAT boot sector into " + image;
            return false;
        }
        return true;
    }
    const std::string file = image + ".fs";
    std::ofstream(file, std::ios::binary | std::ios::trunc).close();
    std::error_code ec;
    std::filesystem::resize_file(file, drive.length, ec);
    if (ec) {
        *why = "cannot make " + file + ": " + ec.message();
        return false;
    }
    const std::string hidden = std::to_string(drive.hidden_sectors);
    const std::vector<std::string> argv =
        f.name == "mkntfs"
            ? std::vector<std::string>{f.program, "--quiet", "-F", "-f", "-Q", "-s", std::to_string(kSectorSize),
                                       "-p", hidden, "-H", "255", "-S", "63", file}
            : std::vector<std::string>{f.program, "-F", "12", "-h", hidden, "-n", "DEMO", file};
    testbed::ProgramRun run;
    const bool ok = RunOk(argv, &run, why) && CopyInto(file, image, drive.offset, why);
    std::filesystem::remove(file, ec);
    return ok;
}

} // namespace

bool MakeDemoDisks(testbed::Cluster &cluster, DemoDisks *disks, std::string *why) {
    const Formatter formatter = ChooseFormatter();
    disks->formatter = formatter.name;
    disks->file_system = formatter.file_system;
    const std::string raw = std::to_string(kDemoRawDrives) + ":2M";
    const std::string formatted = "1:8M:" + std::to_string(formatter.type);
    for (size_t k = 0; k < kDemoDisks; ++k) {
        const std::string path = cluster.dir() + "/shared" + std::to_string(k + 1) + ".img";
        testbed::ProgramRun run;
        Drive last;
        if (!RunOk({SelfPath(), "disk", "create", path, "--size", "24M", "--logical", raw, "--logical", formatted},
                   &run, why) ||
            !LastDrive(path, &last, why) || !Format(formatter, path, last, why))
            return false;
        disks->paths.push_back(path);
    }
    for (size_t i = 0; i < cluster.nodes().size(); ++i)
        for (size_t k = 0; k < kDemoDisks; ++k)
            if (!cluster.AddDisk(i, disks->paths[k], testbed::Cluster::SharedDiskNumber(i, k), kSectorSize, why))
                return false;
    return true;
}

} // namespace tobj
