// The help of every command ends with an example, and tobj's with the exit
// codes; the commands are found in each help's list of subcommands.
#include <gtest/gtest.h>

#include "tool_test.h"

namespace tooltest {
namespace {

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
        for (const std::string &sub : HelpEntries(run.out, "Subcommands")) {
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

// The build's own requests (the man page, the completion) answer only as
// such, and no help shows them.
TEST(Help, TheBuildsRequestsStayOutOfTheHelp) {
    const ToolRun help = Tobj({"--help"}, false);
    ASSERT_EQ(help.code, 0);
    EXPECT_EQ(help.out.find("--print-"), std::string::npos) << help.out;
    const ToolRun page = Tobj({"--print-man"}, false);
    EXPECT_EQ(page.code, 0) << page.err;
    EXPECT_EQ(page.out.rfind(".TH TOBJ 1 ", 0), 0u) << page.out.substr(0, 80);
    const ToolRun completion = Tobj({"--print-completion", "bash"}, false);
    EXPECT_EQ(completion.code, 0) << completion.err;
    EXPECT_NE(completion.out.find("complete -o default -F _tobj tobj"), std::string::npos);
    EXPECT_EQ(Tobj({"--print-completion", "zsh"}, false).code, 2);
    EXPECT_EQ(Tobj({"--print-man", "list"}, false).code, 2);
}

} // namespace
} // namespace tooltest
