// Runs an outside program and captures what it prints, bounded in time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "testbed/temp_file.h"

namespace testbed {

struct ProgramRun {
    int code = -1; // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// The longest a program may run before it is killed (by its pid).
inline constexpr std::chrono::seconds kProgramTimeLimit{120};

// Runs argv[0] (a path) with `input` on its standard input. Both output streams
// go to files rather than pipes, so a chatty program can never block. The names
// in `unset` are left out of the program's environment. A program still running
// after `limit` is killed; its code is then -1 and `err` ends with a line saying so.
ProgramRun RunProgram(const std::vector<std::string> &argv, const std::string &input = "",
                      const std::vector<std::string> &unset = {},
                      std::chrono::seconds limit = kProgramTimeLimit);

// A live process (an ended one waiting to be reaped is not).
bool IsLive(long pid);

// Ends, by SIGKILL, the process whose pid the file `pid_file` holds (a service
// of a node that the caller did not start directly), and waits (bounded) until
// it has ended; nothing when the file names none.
void EndProcessOfPidFile(const std::string &pid_file);

// A program running beside the caller, for one that reports as it goes (a
// watcher): its standard output goes to a file that the caller reads while it
// runs. Ended by its pid when the object goes, if it has not ended before.
class BackgroundProgram {
public:
    // Starts argv[0] (a path) with its arguments; standard input is empty.
    explicit BackgroundProgram(const std::vector<std::string> &argv);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram &) = delete;
    BackgroundProgram &operator=(const BackgroundProgram &) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // What it has printed on standard output so far.
    std::string Output() const;
    // Waits until a line of its output holds `text`, at most `limit`; true when
    // one does. Gives up early when the program ends without printing it.
    bool WaitForLine(const std::string &text, std::chrono::milliseconds limit);
    // Waits for the program to end, at most `limit`, then ends it by its pid;
    // gives its exit status and output (code -1 when it was ended).
    ProgramRun Finish(std::chrono::seconds limit);

private:
    TempFile out_{"hc-bg-out"};
    TempFile err_{"hc-bg-err"};
    int pid_ = -1;
    bool reaped_ = false; // waited for: it ended by itself or was ended
    int status_ = 0;      // its wait status once reaped_
    bool killed_ = false;
};

} // namespace testbed
