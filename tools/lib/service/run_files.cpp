// A service's lock and run files.
#include "service/run_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tobjservice {
namespace {

// With root "/srv/node", program "tobjnode" and kind "pid" this gives
// "/srv/node/run/tobjnode.pid". Readers and writers both take their paths from here, so the
// pattern changes for all of them at once.
std::string RunFile(const std::string &root, const std::string &program, const char *kind) {
    return root + "/run/" + program + "." + kind;
}

} // namespace

std::string PidFilePath(const std::string &root, const std::string &program) {
    return RunFile(root, program, "pid");
}
std::string EndpointFilePath(const std::string &root, const std::string &program) {
    return RunFile(root, program, "endpoint");
}
std::string StateFilePath(const std::string &root, const std::string &program) {
    return RunFile(root, program, "state");
}
std::string LockFilePath(const std::string &root, const std::string &program) {
    return RunFile(root, program, "lock");
}

// The temporary name is fixed for a given path, so a path must have only one writer at a time. The
// previous file stays in place until the rename succeeds.
bool WriteWhole(const std::string &path, const std::string &text, std::string *why) {
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        0644);
    // A short write counts as a failure, so a partly filled file is never renamed into place.
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        *why = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
    }
    return ok;
}

bool LockService(const std::string &root, const std::string &program, int *lock_fd,
                 std::string *why) {
    // The result is ignored because the folder usually exists already; a real failure shows up in
    // the open below.
    mkdir((root + "/run").c_str(), 0755);
    const std::string path = LockFilePath(root, program);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // The lock belongs to this open descriptor, so the caller must keep it open. LOCK_NB makes a
    // second instance fail at once instead of waiting.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::string pid;
        std::ifstream(PidFilePath(root, program)) >> pid;
        *why = "another " + program + " serves this node" + (pid.empty() ? "" : " (pid " + pid + ")");
        close(fd);
        return false;
    }
    *lock_fd = fd;
    return true;
}

bool WriteRunFiles(const std::string &root, const std::string &program, const std::string &endpoint,
                   std::string *why) {
    // The pid file comes last, so whoever finds this process's pid finds its endpoint already
    // written.
    return WriteWhole(EndpointFilePath(root, program), endpoint + "\n", why) &&
           WriteWhole(PidFilePath(root, program), std::to_string(getpid()) + "\n", why);
}

bool WriteState(const std::string &root, const std::string &program, const StateValues &values,
                std::string *why) {
    std::string text;
    for (const auto &[key, value] : values)
        text += key + " " + value + "\n";
    return WriteWhole(StateFilePath(root, program), text, why);
}

StateValues ReadState(const std::string &root, const std::string &program) {
    StateValues values;
    std::ifstream in(StateFilePath(root, program));
    for (std::string line; std::getline(in, line);) {
        // Splits at the first blank only: "clients 3 active" gives key "clients" and value "3
        // active". Lines with no blank, or starting with one, are skipped.
        const size_t blank = line.find(' ');
        if (blank != std::string::npos && blank > 0)
            values.emplace_back(line.substr(0, blank), line.substr(blank + 1));
    }
    return values;
}

// The lock file stays: if it were unlinked, a newcomer could lock a fresh file of that name while
// the old one is still held.
void RemoveRunFiles(const std::string &root, const std::string &program) {
    unlink(PidFilePath(root, program).c_str());
    unlink(EndpointFilePath(root, program).c_str());
    unlink(StateFilePath(root, program).c_str());
}

void RemoveRunFilesOf(const std::string &root, const std::string &program, long pid) {
    // Stays 0 when the pid file is missing or holds no number, which matches no real process id.
    long recorded = 0;
    std::ifstream(PidFilePath(root, program)) >> recorded;
    if (recorded == pid)
        RemoveRunFiles(root, program);
}

} // namespace tobjservice
