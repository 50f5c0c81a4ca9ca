#include "tool_test.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "kit/outside_tools.h"

namespace tooltest {

namespace {

// coreutils' timeout: it ends the program it started, by its pid, when the time
// is up, and then exits 124 (137 when the program had to be killed).
constexpr char kTimeout[] = "/usr/bin/timeout";
constexpr int kTimedOut = 124;
constexpr int kKilled = 137;

} // namespace

ToolRun RunLimited(const std::vector<std::string> &argv, bool keep_env,
                   const std::string &input) {
    std::vector<std::string> limited = {kTimeout, "--kill-after=5",
                                        std::to_string(kToolTimeLimitSeconds)};
    limited.insert(limited.end(), argv.begin(), argv.end());
    const std::vector<std::string> unset =
        keep_env ? std::vector<std::string>{} : std::vector<std::string>{"TOBJ_MACHINE"};
    const ToolRun run = testbed::RunProgram(limited, input, unset);
    if (run.code == kTimedOut || run.code == kKilled) {
        std::string line;
        for (const std::string &arg : argv)
            line += " " + arg;
        ADD_FAILURE() << line << " did not end within " << kToolTimeLimitSeconds << " s";
    }
    return run;
}

ToolRun HostTobj(const std::vector<std::string> &args, const std::string &input) {
    std::vector<std::string> argv = {TOBJ_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return testbed::RunProgram(argv, input, {"TOBJ_MACHINE"}, std::chrono::seconds(kToolTimeLimitSeconds));
}

ToolRun Tobj(const std::vector<std::string> &args, bool keep_env,
             const std::vector<std::string> &wrapper) {
    std::vector<std::string> argv = wrapper;
    argv.push_back(TOBJ_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunLimited(argv, keep_env);
}

std::vector<ToolRun> TobjTogether(const std::vector<std::string> &args, int count) {
    std::vector<ToolRun> runs(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (ToolRun &run : runs)
        threads.emplace_back([&run, &args] { run = Tobj(args); });
    for (std::thread &t : threads)
        t.join();
    return runs;
}

ToolRun TobjWithInput(const std::vector<std::string> &args, const std::string &input) {
    std::vector<std::string> argv = {TOBJ_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunLimited(argv, true, input);
}

nlohmann::ordered_json ParseJson(const ToolRun &run) {
    const auto doc = nlohmann::ordered_json::parse(run.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not one JSON document:\n" << run.out << run.err;
    return doc.is_discarded() ? nlohmann::ordered_json() : doc;
}

void ToolTest::SetUp() {
    kit::MachineTest::SetUp();
    if (HasFatalFailure())
        return;
    const ToolRun init = Tobj({"machine", "init"});
    ASSERT_EQ(init.code, 0) << init.out << init.err;
}

std::string ToolTest::SfdiskImage(const std::string &name, const std::string &script,
                                  uint64_t bytes) {
    const std::string path = ImagePath(name);
    std::ofstream(path, std::ios::binary).close();
    EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes)), 0);
    EXPECT_TRUE(kit::RunSfdisk(path, script)) << name;
    return path;
}

std::string ToolTest::AddWithTool(const diskimage::Image &image, const std::string &name, int number) {
    const std::string path = ImagePath(name);
    image.Save(path);
    return AddFileWithTool(path, number, image.sector_size());
}

std::string ToolTest::AddFileWithTool(const std::string &path, int number, uint32_t sector_size) {
    std::vector<std::string> args = {"machine", "add-disk", "--sector-size",
                                     std::to_string(sector_size)};
    if (number >= 0)
        args.insert(args.end(), {"--number", std::to_string(number)});
    args.push_back(path);
    const ToolRun run = Tobj(args);
    EXPECT_EQ(run.code, 0) << run.err;
    std::string name = run.out;
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

std::vector<std::string> HelpEntries(const std::string &help, const std::string &heading) {
    std::vector<std::string> names;
    const std::string title = "\n" + heading + ":\n";
    const size_t list = help.find(title);
    if (list == std::string::npos)
        return names;
    std::istringstream lines(help.substr(list + title.size()));
    std::string line;
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0)
        if (line.size() > 2 && line[2] != ' ')
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
    return names;
}

std::vector<std::vector<std::string>> TobjCommands() {
    std::vector<std::vector<std::string>> found;
    std::vector<std::vector<std::string>> pending = {{}};
    while (!pending.empty()) {
        std::vector<std::string> path = pending.front();
        pending.erase(pending.begin());
        std::vector<std::string> args = path;
        args.push_back("--help");
        const ToolRun run = Tobj(args, false);
        EXPECT_EQ(run.code, 0) << run.err;
        found.push_back(path);
        for (const std::string &sub : HelpEntries(run.out, "Subcommands")) {
            pending.push_back(path);
            pending.back().push_back(sub);
        }
    }
    return found;
}

} // namespace tooltest
