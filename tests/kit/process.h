// Runs an outside program for a test and captures what it prints.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kit {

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

} // namespace kit
