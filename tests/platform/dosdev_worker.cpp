// A process of the DOS device concurrency test: defines and removes mappings
// of names that another such process changes at the same time, and checks
// that every call succeeds and that every snapshot it reads holds its own
// mappings exactly, in its own order.
//
//   dosdev_worker ID ROUNDS GO_FILE
//
// waits (bounded) for GO_FILE to exist, so that the processes start together,
// then prints its remaining targets of the name "Shared", most recent first,
// one a line. Exit 0, or 1 with the first fault on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tobjplat/win32/dosdev.h"

namespace {

constexpr DWORD kPush = DDD_RAW_TARGET_PATH;
constexpr DWORD kRemove = DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE;
constexpr int kStartWaitSteps = 10000; // of 1 ms each

bool g_failed = false;

void Fault(const std::string &what) {
    if (!g_failed)
        std::fprintf(stderr, "worker: %s\n", what.c_str());
    g_failed = true;
}

void Call(DWORD flags, const char *name, const std::string &target) {
    if (!DefineDosDeviceA(flags, name, target.c_str()))
        Fault("DefineDosDeviceA(" + std::to_string(flags) + ", " + name + ", " + target +
              ") failed with " + std::to_string(GetLastError()));
}

// The targets of `name`, read with a buffer that grows until they fit.
std::vector<std::string> Targets(const char *name) {
    std::vector<char> buffer(4096);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const DWORD n = QueryDosDeviceA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        std::vector<std::string> targets;
        if (n == 0) {
            if (GetLastError() != ERROR_FILE_NOT_FOUND)
                Fault("QueryDosDeviceA failed with " + std::to_string(GetLastError()));
            return targets;
        }
        if (buffer[n - 1] != '\0' || (n >= 2 && buffer[n - 2] != '\0'))
            Fault("a target list that does not end with two NULs");
        for (const char *p = buffer.data(); *p; p += std::strlen(p) + 1)
            targets.emplace_back(p);
        return targets;
    }
    Fault("the target list kept growing");
    return {};
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dosdev_worker ID ROUNDS GO_FILE\n");
        return 2;
    }
    const std::string id = argv[1];
    const int rounds = std::atoi(argv[2]);
    struct stat st;
    int waited = 0;
    while (stat(argv[3], &st) != 0 && waited++ < kStartWaitSteps)
        usleep(1000);
    if (waited > kStartWaitSteps)
        Fault("the start file never came");

    const std::string own = "\\Device\\W" + id + "_";
    const std::string flicker = "\\Device\\F" + id;
    std::deque<std::string> mine; // most recent first
    for (int r = 0; r < rounds && !g_failed; ++r) {
        const std::string target = own + std::to_string(r);
        Call(kPush, "Shared", target);
        mine.push_front(target);
        // Both processes push and remove the same pair: a removal always finds
        // at least the mapping its own process pushed.
        Call(kPush, "Common", "\\Device\\Common");
        Call(kPush, "flicker", flicker);
        Call(kRemove, "FLICKER", flicker);
        Call(kRemove, "common", "\\DEVICE\\COMMON");
        if (r % 3 == 2) {
            const std::string previous = own + std::to_string(r - 1);
            Call(kRemove, "shared", previous);
            mine.erase(mine.begin() + 1);
        }
        if (r % 10 == 9) {
            std::vector<std::string> seen;
            for (const std::string &t : Targets("Shared"))
                if (t.compare(0, own.size(), own) == 0)
                    seen.push_back(t);
            if (seen != std::vector<std::string>(mine.begin(), mine.end()))
                Fault("a snapshot of Shared in round " + std::to_string(r) +
                      " does not hold this process's targets in order");
        }
    }
    for (const std::string &t : mine)
        std::printf("%s\n", t.c_str());
    return g_failed ? 1 : 0;
}
