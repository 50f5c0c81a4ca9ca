// Fixture of the tool tests: a fresh node (kit::MachineTest) made into a node of
// tobj by `tobj machine init`, and a runner of the built tobj program.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "kit/machine_test.h"
#include "testbed/process.h"

namespace tooltest {

using ToolRun = testbed::ProgramRun;

// Every run of tobj ends within this time or is stopped (by the time-out
// program, which ends its own child) and fails the test.
inline constexpr int kToolTimeLimitSeconds = 120;

// Runs the program argv[0] (a path) with its arguments under the time limit,
// with the test's TOBJ_MACHINE unless `keep_env` is false.
// `input` goes to its standard input.
ToolRun RunLimited(const std::vector<std::string> &argv, bool keep_env = true,
                   const std::string &input = "");

// Runs tobj with `args` under the time limit; TOBJ_MACHINE is the test's unless
// `keep_env` is false, in which case the program starts without it. `wrapper`
// goes in front of tobj (a program and its arguments that run it).
ToolRun Tobj(const std::vector<std::string> &args, bool keep_env = true,
             const std::vector<std::string> &wrapper = {});

// Runs tobj with `args` and `input` outside any node (TOBJ_MACHINE unset) under
// the time limit: for the commands that make nodes of their own.
ToolRun HostTobj(const std::vector<std::string> &args, const std::string &input = "");

// `count` runs of tobj with `args` at the same time, each under the time limit.
std::vector<ToolRun> TobjTogether(const std::vector<std::string> &args, int count);

// Runs tobj with `args` and `input` on its standard input, under the time limit.
ToolRun TobjWithInput(const std::vector<std::string> &args, const std::string &input);

// The first word of each entry that a --help lists under `heading`
// ("Subcommands", "Options"), in its order: "add-disk", "-h,--help", "--number".
std::vector<std::string> HelpEntries(const std::string &help, const std::string &heading);

// Every command of tobj as the words after "tobj" ({} for tobj itself), found
// by following the commands that each --help lists.
std::vector<std::vector<std::string>> TobjCommands();

// The document printed by a --json command; fails the test when it is not one.
nlohmann::ordered_json ParseJson(const ToolRun &run);

class ToolTest : public kit::MachineTest {
protected:
    void SetUp() override;
    // The log of tobj on this node.
    kit::LogReader ToolLog() const { return kit::LogReader(root() + "/bin/tobj.log"); }
    // Makes a file of `bytes` bytes in the root and lays it out with sfdisk.
    std::string SfdiskImage(const std::string &name, const std::string &script,
                            uint64_t bytes = 64ull << 20);
    // `tobj machine add-disk` of an image saved in the root; gives the disk name.
    std::string AddWithTool(const diskimage::Image &image, const std::string &name, int number = -1);
    std::string AddFileWithTool(const std::string &path, int number = -1, uint32_t sector_size = 512);
};

} // namespace tooltest
