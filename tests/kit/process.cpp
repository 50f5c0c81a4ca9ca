/*
 * Runs one program to its end and gathers its exit code, output and error text. The child writes
 * to temporary files instead of pipes, so it cannot stall on a full pipe while the parent is still
 * feeding its input. The parent writes the input, closes the pipe to signal its end, waits for the
 * child and only then reads the files.
 */
#include "kit/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kit/temp_file.h"

namespace kit {
namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

ProgramRun RunProgram(const std::vector<std::string> &argv, const std::string &input,
                      const std::vector<std::string> &unset) {
    ProgramRun run;
    TempFile out("kit-out"), err("kit-err");
    int in_pipe[2];
    // pipe comes last, so an early return leaves no pipe descriptor open.
    if (argv.empty() || !out.ok() || !err.ok() || pipe(in_pipe) != 0)
        return run;
    std::vector<std::string> args = argv;
    std::vector<char *> cargs;
    for (std::string &a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &name : unset)
            unsetenv(name.c_str());
        const int out_fd = open(out.path().c_str(), O_WRONLY | O_TRUNC);
        const int err_fd = open(err.path().c_str(), O_WRONLY | O_TRUNC);
        if (out_fd < 0 || err_fd < 0 || dup2(in_pipe[0], 0) < 0 || dup2(out_fd, 1) < 0 ||
            dup2(err_fd, 2) < 0)
            _exit(126);
        close(in_pipe[0]);
        // Without this the child would hold a writer on its own standard input and never see its
        // end.
        close(in_pipe[1]);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    close(in_pipe[0]);
    size_t written = 0;
    while (pid > 0 && written < input.size()) {
        const ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    close(in_pipe[1]);
    int status = 0;
    // A child ended by a signal leaves run.code at its default.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.code = WEXITSTATUS(status);
    run.out = ReadAll(out.path());
    run.err = ReadAll(err.path());
    return run;
}

} // namespace kit
