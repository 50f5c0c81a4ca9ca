// A writer outside the package, put into a tobj process with LD_PRELOAD: right
// after the first stamp that the process writes (a WriteFile whose bytes begin
// with "TVXLINK"), it changes the disk image as TOBJTEST_AFTER_STAMP says, so a
// test can place another writer's work exactly between tobj's stamp and its
// check. The variable holds steps "ACTION@OFFSET" separated by ';', with the
// image file in TOBJTEST_IMAGE:
//   copy@N   the stamp just written (its first 136 bytes) at byte N: the same
//            name given to another partition at the same moment
//   zero@N   512 zero bytes at byte N: a sector wiped
//   name:X@N the stamp of the name X at byte N
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

namespace {

constexpr size_t kStampBytes = 136;
constexpr size_t kSectorBytes = 512;

bool g_done = false;

void Put(int fd, const std::vector<unsigned char> &bytes, off_t at) {
    if (pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
        _exit(99); // the test reads 99 as "the outside writer failed"
}

std::vector<unsigned char> StampOf(const std::string &name) {
    std::vector<unsigned char> stamp(kStampBytes, 0);
    std::memcpy(stamp.data(), "TVXLINK", 7);
    std::memcpy(stamp.data() + 7, name.data(), name.size());
    return stamp;
}

void Act(const unsigned char *written) {
    const char *steps = std::getenv("TOBJTEST_AFTER_STAMP");
    const char *image = std::getenv("TOBJTEST_IMAGE");
    if (steps == nullptr || image == nullptr)
        return;
    const int fd = open(image, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        _exit(99);
    std::string rest = steps;
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        const std::string step = rest.substr(0, end);
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
        const size_t at = step.find('@');
        const std::string action = step.substr(0, at);
        const off_t offset = static_cast<off_t>(std::stoull(step.substr(at + 1)));
        if (action == "copy")
            Put(fd, std::vector<unsigned char>(written, written + kStampBytes), offset);
        else if (action == "zero")
            Put(fd, std::vector<unsigned char>(kSectorBytes, 0), offset);
        else if (action.rfind("name:", 0) == 0)
            Put(fd, StampOf(action.substr(5)), offset);
        else
            _exit(99);
    }
    close(fd);
}

} // namespace

extern "C" BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    using Next = BOOL (*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "WriteFile"));
    const BOOL done = next(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
    const auto *bytes = static_cast<const unsigned char *>(lpBuffer);
    if (done && !g_done && nNumberOfBytesToWrite >= kSectorBytes && std::memcmp(bytes, "TVXLINK", 7) == 0) {
        g_done = true;
        Act(bytes);
    }
    return done;
}
