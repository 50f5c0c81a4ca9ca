#include "tool_test.h"

#include <unistd.h>

#include <fstream>

namespace tooltest {

namespace {

ToolRun Run(const std::vector<std::string> &args, const std::string &input,
            const std::vector<std::string> &unset) {
    std::vector<std::string> argv = {TOBJ_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return kit::RunProgram(argv, input, unset);
}

} // namespace

ToolRun Tobj(const std::vector<std::string> &args, bool keep_env) {
    return Run(args, "", keep_env ? std::vector<std::string>{}
                                  : std::vector<std::string>{"TOBJ_MACHINE"});
}

ToolRun TobjWithInput(const std::vector<std::string> &args, const std::string &input) {
    return Run(args, input, {});
}

nlohmann::ordered_json ParseJson(const ToolRun &run) {
    // The last argument turns exceptions off: bad input gives a discarded value, reported with the
    // run's output, and the caller gets a null document.
    const auto doc = nlohmann::ordered_json::parse(run.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not one JSON document:\n" << run.out << run.err;
    return doc.is_discarded() ? nlohmann::ordered_json() : doc;
}

void ToolTest::SetUp() {
    kit::MachineTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // tobj would run on a node that was not set up.
    if (HasFatalFailure())
        return;
    const ToolRun init = Tobj({"machine", "init"});
    ASSERT_EQ(init.code, 0) << init.out << init.err;
}

std::string ToolTest::SfdiskImage(const std::string &name, const std::string &script,
                                  uint64_t bytes) {
    const std::string path = ImagePath(name);
    // Creates an empty file or empties an old one; truncate then extends it to the full size with
    // zeros, which sfdisk needs before it can lay out partitions.
    std::ofstream(path, std::ios::binary).close();
    EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes)), 0);
    EXPECT_TRUE(kit::RunSfdisk(path, script)) << name;
    return path;
}

std::string ToolTest::AddWithTool(const kit::Image &image, const std::string &name, int number) {
    const std::string path = ImagePath(name);
    image.Save(path);
    return AddFileWithTool(path, number, image.sector_size());
}

std::string ToolTest::AddFileWithTool(const std::string &path, int number, uint32_t sector_size) {
    std::vector<std::string> args = {"machine", "add-disk", "--sector-size",
                                     std::to_string(sector_size)};
    // A negative number means that the option is left out and tobj picks the number.
    if (number >= 0)
        args.insert(args.end(), {"--number", std::to_string(number)});
    args.push_back(path);
    const ToolRun run = Tobj(args);
    EXPECT_EQ(run.code, 0) << run.err;
    // On success tobj prints the disk's name and a newline. The newline is cut so that the name
    // can be passed on as an argument.
    std::string name = run.out;
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

} // namespace tooltest
