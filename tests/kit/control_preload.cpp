// The platform's test switch set inside a program that a test runs: this
// library, put in front by LD_PRELOAD, reads the program's environment before
// its main and sets the switch (testing/fault.h) from it:
//   TOBJ_TEST_FAULT="FN NTH ERROR"  call NTH of function FN and every later one
//       fail with ERROR. FN is the number of a tobjplat::fault::Fn, which the
//       test takes from the enum (control_preload.h).
//   TOBJ_TEST_AFTER_STAMP="STEP;STEP..." with TOBJ_TEST_IMAGE=FILE  a writer
//       outside the package: right after the first stamp that the program
//       writes (a WriteFile whose bytes begin with "TVXLINK"), it changes the
//       image FILE by the steps, so a test can place another writer's work
//       exactly between a program's stamp and its check. A step is
//         copy@N    the stamp just written (its first 136 bytes) at byte N: the
//                   same name given to another partition at the same moment
//         zero@N    512 zero bytes at byte N: a sector wiped
//         name:X@N  the stamp of the name X at byte N
// A setting it cannot read ends the program with 125 before its main; the
// outside writer ends it with 99 when it cannot do its work.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "testing/fault.h"

namespace {

using tobjplat::fault::Fn;

constexpr size_t kStampBytes = 136;
constexpr size_t kSectorBytes = 512;
constexpr int kBadSetting = 125;
constexpr int kWriterFailed = 99;

[[noreturn]] void BadSetting(const char *name, const char *setting, const char *form) {
    std::fprintf(stderr, "control_preload: %s=\"%s\" is not %s\n", name, setting, form);
    std::exit(kBadSetting);
}

struct Step {
    enum class Kind { Copy, Zero, Name } kind;
    std::string name;
    off_t offset;
};

// Read once before main: the action runs inside the program's WriteFile.
std::vector<Step> *g_steps = nullptr;
const char *g_image = nullptr;
bool g_done = false;

std::vector<Step> ParseSteps(const char *setting) {
    constexpr char kForm[] = "steps \"copy@N\", \"zero@N\" or \"name:X@N\" separated by ';'";
    std::vector<Step> steps;
    std::string rest = setting;
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        const std::string step = rest.substr(0, end);
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
        const size_t at = step.find('@');
        if (at == std::string::npos)
            BadSetting("TOBJ_TEST_AFTER_STAMP", setting, kForm);
        const std::string action = step.substr(0, at);
        char *past = nullptr;
        const unsigned long long offset = std::strtoull(step.c_str() + at + 1, &past, 10);
        if (past == step.c_str() + at + 1 || *past != '\0')
            BadSetting("TOBJ_TEST_AFTER_STAMP", setting, kForm);
        if (action == "copy")
            steps.push_back({Step::Kind::Copy, "", static_cast<off_t>(offset)});
        else if (action == "zero")
            steps.push_back({Step::Kind::Zero, "", static_cast<off_t>(offset)});
        else if (action.rfind("name:", 0) == 0)
            steps.push_back({Step::Kind::Name, action.substr(5), static_cast<off_t>(offset)});
        else
            BadSetting("TOBJ_TEST_AFTER_STAMP", setting, kForm);
    }
    return steps;
}

void Put(int fd, const std::vector<unsigned char> &bytes, off_t at) {
    if (pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
        _exit(kWriterFailed);
}

std::vector<unsigned char> StampOf(const std::string &name) {
    std::vector<unsigned char> stamp(kStampBytes, 0);
    std::memcpy(stamp.data(), "TVXLINK", 7);
    std::memcpy(stamp.data() + 7, name.data(), std::min(name.size(), kStampBytes - 7));
    return stamp;
}

void AfterWrite(const tobjplat::fault::Done &done) {
    const auto *written = static_cast<const unsigned char *>(done.bytes);
    if (g_done || done.count < kSectorBytes || std::memcmp(written, "TVXLINK", 7) != 0)
        return;
    g_done = true;
    const int fd = open(g_image, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        _exit(kWriterFailed);
    for (const Step &step : *g_steps) {
        switch (step.kind) {
        case Step::Kind::Copy:
            Put(fd, std::vector<unsigned char>(written, written + kStampBytes), step.offset);
            break;
        case Step::Kind::Zero:
            Put(fd, std::vector<unsigned char>(kSectorBytes, 0), step.offset);
            break;
        case Step::Kind::Name:
            Put(fd, StampOf(step.name), step.offset);
            break;
        }
    }
    close(fd);
}

void ArmFault(const char *setting) {
    int fn = -1;
    unsigned nth = 0;
    unsigned long error = 0;
    if (std::sscanf(setting, "%d %u %lu", &fn, &nth, &error) != 3 || fn < 0 ||
        fn >= static_cast<int>(Fn::kCount) || nth == 0)
        BadSetting("TOBJ_TEST_FAULT", setting, "\"FN NTH ERROR\"");
    tobjplat::fault::FailCall(static_cast<Fn>(fn), nth, static_cast<DWORD>(error),
                              tobjplat::fault::Mode::FromThenOn);
}

void ArmOutsideWriter(const char *setting) {
    g_image = std::getenv("TOBJ_TEST_IMAGE");
    if (g_image == nullptr)
        BadSetting("TOBJ_TEST_AFTER_STAMP", setting, "usable without TOBJ_TEST_IMAGE");
    g_steps = new std::vector<Step>(ParseSteps(setting));
    tobjplat::fault::AfterCall(Fn::WriteFile, AfterWrite);
}

__attribute__((constructor)) void SetFromEnvironment() {
    if (const char *fault = std::getenv("TOBJ_TEST_FAULT"))
        ArmFault(fault);
    if (const char *steps = std::getenv("TOBJ_TEST_AFTER_STAMP"))
        ArmOutsideWriter(steps);
}

} // namespace
