// The help of every command ends with an example, and tobj's with the exit
// codes; the commands are found as the man page finds them, in each help's
// list of subcommands.
#include <gtest/gtest.h>

#include <sstream>

#include "tool_test.h"

namespace tooltest {
namespace {

std::vector<std::string> CommandsOf(const std::string &help) {
    std::vector<std::string> names;
    const size_t list = help.find("\nSubcommands:\n");
    if (list == std::string::npos)
        return names;
    std::istringstream lines(help.substr(list + 14));
    std::string line;
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0)
        if (line.size() > 2 && line[2] != ' ')
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
    return names;
}

TEST(Help, EveryCommandEndsWithAnExample) {
    std::vector<std::vector<std::string>> pending = {{}};
    size_t seen = 0;
    while (!pending.empty()) {
        std::vector<std::string> path = pending.back();
        pending.pop_back();
        std::vector<std::string> args = path;
        args.push_back("--help");
        const ToolRun run = Tobj(args, false);
        std::string shown = "tobj";
        for (const std::string &p : path)
            shown += " " + p;
        ASSERT_EQ(run.code, 0) << shown << ": " << run.err;
        EXPECT_NE(run.out.find("\nExample:\n  "), std::string::npos) << shown << ":\n" << run.out;
        ++seen;
        for (const std::string &sub : CommandsOf(run.out)) {
            pending.push_back(path);
            pending.back().push_back(sub);
        }
    }
    EXPECT_GT(seen, 30u) << "the walk found the commands";
}

TEST(Help, TheToolsHelpDocumentsTheExitCodes) {
    const ToolRun run = Tobj({"--help"}, false);
    ASSERT_EQ(run.code, 0);
    for (const char *line : {"Exit codes:\n", "  0  done\n", "  1  failed", "  2  the command line is wrong\n",
                             "  3  node status, mgr status: the service does not run"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

} // namespace
} // namespace tooltest
