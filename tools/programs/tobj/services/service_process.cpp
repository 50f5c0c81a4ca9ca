// Starting, finding and stopping a service program of the node.
#include "tobj/services/service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/run_files.h"

namespace tobj {
namespace {

// How long a service may take to say it is ready, and to end on each signal.
constexpr int kReadyLimitMs = 10000;
constexpr int kTermLimitMs = 5000;
constexpr int kKillLimitMs = 2000;

// The descriptor on which the started service reports.
constexpr int kReadyFd = 3;

// A live process of `program` (not a zombie, not a reused pid).
bool IsProcessOf(pid_t pid, const std::string &program) {
    std::string comm;
    std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> comm;
    if (comm != program)
        return false;
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits for the line of readiness: "ready WORDS" or "error WHY".
std::string ReadyLine(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyLimitMs);
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return "timeout";
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "";
        text.append(chunk, static_cast<size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

std::string EndText(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

[[noreturn]] void RunService(int ready, const std::string &path, const std::string &root,
                             const std::vector<std::string> &options) {
    setsid();
    // The service reports to this starter, not to a systemd that started it.
    unsetenv("NOTIFY_SOCKET");
    if (ready != kReadyFd) {
        dup2(ready, kReadyFd);
        close(ready);
    }
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3 && null >= 0; ++fd)
        dup2(null, fd);
    // Nothing of the starter's stays open in the service (a pipe held open
    // would keep whoever reads it waiting).
    syscall(SYS_close_range, kReadyFd + 1, ~0u, 0);
    std::vector<std::string> args = {path, "--machine", root, "--ready-fd",
                                     std::to_string(kReadyFd)};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    const std::string line = "error cannot run " + path + ": " + std::strerror(errno) + "\n";
    if (write(kReadyFd, line.data(), line.size()) < 0)
        _exit(126);
    _exit(127);
}

// Waits until the process of `pidfd` ends, for at most `ms`.
bool Ends(int pidfd, int ms) {
    pollfd p{pidfd, POLLIN, 0};
    for (;;) {
        const int ready = poll(&p, 1, ms);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

} // namespace

RunningService FindService(const std::string &root, const std::string &program) {
    RunningService service;
    long pid = 0;
    std::ifstream pid_file(tobjservice::PidFilePath(root, program));
    if (!pid_file)
        return service;
    if (!(pid_file >> pid) || pid <= 0 || !IsProcessOf(static_cast<pid_t>(pid), program)) {
        service.stale_pid_file = true;
        return service;
    }
    service.pid = static_cast<pid_t>(pid);
    std::ifstream endpoint(tobjservice::EndpointFilePath(root, program));
    for (std::string word; endpoint >> word;)
        service.endpoint.push_back(word);
    return service;
}

bool StartService(const std::string &path, const std::string &root,
                  const std::vector<std::string> &options, pid_t *pid,
                  std::vector<std::string> *words, std::string *why) {
    const std::string program = std::filesystem::path(path).filename().string();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        *why = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        *why = std::string("cannot start a process: ") + std::strerror(errno);
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (child == 0) {
        close(ends[0]);
        // The service's end must survive the exec.
        const int ready = fcntl(ends[1], F_DUPFD, kReadyFd + 1);
        RunService(ready, path, root, options);
    }
    close(ends[1]);
    const std::string line = ReadyLine(ends[0]);
    close(ends[0]);
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "ready") {
        words->clear();
        for (std::string w; in >> w;)
            words->push_back(w);
        *pid = child;
        return true;
    }
    if (line == "timeout") {
        kill(child, SIGKILL);
        *why = program + " did not say it was ready within " + std::to_string(kReadyLimitMs / 1000) +
               " s (stopped)";
    } else if (word == "error") {
        *why = line.substr(6);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (why->empty())
        *why = program + " ended before it was ready (" + EndText(status) + ")";
    return false;
}

bool StopService(const std::string &root, const std::string &program, pid_t pid, std::string *why) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0 || !IsProcessOf(pid, program)) {
        // Gone already (or its pid is another process's by now).
        if (pidfd >= 0)
            close(pidfd);
        tobjservice::RemoveRunFiles(root, program);
        return true;
    }
    bool ended = kill(pid, SIGTERM) != 0 || Ends(pidfd, kTermLimitMs);
    if (!ended)
        ended = kill(pid, SIGKILL) != 0 || Ends(pidfd, kKillLimitMs);
    close(pidfd);
    if (!ended) {
        *why = program + " (pid " + std::to_string(pid) + ") did not end";
        return false;
    }
    // A service that ends on SIGTERM removes them itself; after SIGKILL they stay.
    tobjservice::RemoveRunFilesOf(root, program, pid);
    return true;
}

} // namespace tobj
