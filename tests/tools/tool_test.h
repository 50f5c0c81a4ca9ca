// Fixture of the tool tests: a fresh node (kit::MachineTest) made into a node of
// tobj by `tobj machine init`, and a runner of the built tobj program.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "kit/machine_test.h"
#include "kit/process.h"

namespace tooltest {

using ToolRun = kit::ProgramRun;

// Runs tobj with `args`; TOBJ_MACHINE is the test's unless `keep_env` is false,
// in which case the program starts without it.
ToolRun Tobj(const std::vector<std::string> &args, bool keep_env = true);
// Runs tobj with `args` and `input` on its standard input.
ToolRun TobjWithInput(const std::vector<std::string> &args, const std::string &input);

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
    std::string AddWithTool(const kit::Image &image, const std::string &name, int number = -1);
    std::string AddFileWithTool(const std::string &path, int number = -1, uint32_t sector_size = 512);
};

} // namespace tooltest
