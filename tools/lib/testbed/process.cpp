#include "testbed/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testbed/temp_file.h"

namespace testbed {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollMicroseconds = 2000;

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for the child `pid` until `deadline`, then kills it; true when it ended
// by itself.
bool WaitFor(pid_t pid, Clock::time_point deadline, int *status) {
    while (Clock::now() < deadline) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            return false;
        usleep(kPollMicroseconds);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

// Feeds `input` to the child through `fd` until `deadline`; a child that stops
// reading or ends early is not waited for beyond it.
void Feed(int fd, const std::string &input, Clock::time_point deadline) {
    size_t written = 0;
    while (written < input.size() && Clock::now() < deadline) {
        const ssize_t n = write(fd, input.data() + written, input.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, kPollMicroseconds / 1000);
        } else if (n < 0 && errno != EINTR) {
            break; // EPIPE: the child closed its input
        }
    }
}

// The environment of the child: this one's without the names in `unset`.
std::vector<std::string> ChildEnvironment(const std::vector<std::string> &unset) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(unset.begin(), unset.end(), name) == unset.end())
            env.push_back(entry);
    }
    return env;
}

std::vector<char *> Pointers(std::vector<std::string> &items) {
    std::vector<char *> pointers;
    for (std::string &item : items)
        pointers.push_back(item.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ProgramRun RunProgram(const std::vector<std::string> &argv, const std::string &input,
                      const std::vector<std::string> &unset, std::chrono::seconds limit) {
    ProgramRun run;
    const Clock::time_point deadline = Clock::now() + limit;
    TempFile out("hc-out"), err("hc-err");
    int in_pipe[2];
    // Close-on-exec, so that a program started meanwhile by another thread does
    // not hold this one's input open.
    if (argv.empty() || !out.ok() || !err.ok() || pipe2(in_pipe, O_CLOEXEC) != 0)
        return run;
    // A child that ends without reading all its input must not end this process.
    signal(SIGPIPE, SIG_IGN);
    // Everything the child needs is made before fork(): other threads may hold
    // the allocator's lock at that moment.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = ChildEnvironment(unset);
    const std::vector<char *> cargs = Pointers(args);
    const std::vector<char *> cenv = Pointers(env);

    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        const int out_fd = open(out.path().c_str(), O_WRONLY | O_TRUNC);
        const int err_fd = open(err.path().c_str(), O_WRONLY | O_TRUNC);
        if (out_fd < 0 || err_fd < 0 || dup2(in_pipe[0], 0) < 0 || dup2(out_fd, 1) < 0 ||
            dup2(err_fd, 2) < 0)
            _exit(126);
        execve(cargs[0], cargs.data(), cenv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    if (pid > 0) {
        fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
        Feed(in_pipe[1], input, deadline);
    }
    close(in_pipe[1]);
    int status = 0;
    const bool ended = pid > 0 && WaitFor(pid, deadline, &status);
    if (ended && WIFEXITED(status))
        run.code = WEXITSTATUS(status);
    run.out = ReadAll(out.path());
    run.err = ReadAll(err.path());
    if (pid > 0 && !ended)
        run.err += "killed after " + std::to_string(limit.count()) + " s\n";
    return run;
}

bool IsLive(long pid) {
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

void EndProcessOfPidFile(const std::string &pid_file) {
    long pid = 0;
    std::ifstream(pid_file) >> pid;
    const int pidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)) : -1;
    if (pidfd < 0)
        return;
    kill(static_cast<pid_t>(pid), SIGKILL);
    // Readable once it has ended, whoever reaps it.
    pollfd p{pidfd, POLLIN, 0};
    poll(&p, 1, 5000);
    close(pidfd);
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string> &argv) {
    if (argv.empty() || !out_.ok() || !err_.ok())
        return;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = ChildEnvironment({});
    const std::vector<char *> cargs = Pointers(args);
    const std::vector<char *> cenv = Pointers(env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in_fd = open("/dev/null", O_RDONLY);
        const int out_fd = open(out_.path().c_str(), O_WRONLY | O_TRUNC);
        const int err_fd = open(err_.path().c_str(), O_WRONLY | O_TRUNC);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
            dup2(err_fd, 2) < 0)
            _exit(126);
        execve(cargs[0], cargs.data(), cenv.data());
        _exit(127);
    }
    pid_ = pid;
}

BackgroundProgram::~BackgroundProgram() {
    if (pid_ > 0 && !reaped_)
        Finish(std::chrono::seconds(0));
}

std::string BackgroundProgram::Output() const { return ReadAll(out_.path()); }

bool BackgroundProgram::WaitForLine(const std::string &text, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        // Whether it had ended is noted before the output is read, so that the
        // last look sees everything it printed.
        const bool ended = reaped_ || (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_);
        reaped_ = reaped_ || ended;
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);)
            if (line.find(text) != std::string::npos)
                return true;
        if (ended || pid_ <= 0 || Clock::now() >= deadline)
            return false;
        usleep(10 * kPollMicroseconds);
    }
}

ProgramRun BackgroundProgram::Finish(std::chrono::seconds limit) {
    ProgramRun run;
    if (pid_ <= 0)
        return run;
    if (!reaped_) {
        killed_ = !WaitFor(pid_, Clock::now() + limit, &status_);
        reaped_ = true;
    }
    if (!killed_ && WIFEXITED(status_))
        run.code = WEXITSTATUS(status_);
    run.out = Output();
    run.err = ReadAll(err_.path());
    if (killed_)
        run.err += "ended by its pid after " + std::to_string(limit.count()) + " s\n";
    return run;
}

} // namespace testbed
