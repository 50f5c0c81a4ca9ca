// tobj's bash completion as the build makes it, sourced in bash: what it
// offers for a command line, with the cursor at its end.
#include <gtest/gtest.h>

#include <sstream>

#include "tool_test.h"

namespace tooltest {
namespace {

// Words of `line` (a trailing space begins an empty word), as bash hands them
// to the completion function; gives what it offers.
std::vector<std::string> Offered(const std::string &line) {
    const ToolRun run = RunLimited({"/bin/bash", "-c",
                                    "source \"$1\" || exit 9\n"
                                    "read -ra COMP_WORDS <<< \"$2\"\n"
                                    "[[ $2 == *' ' ]] && COMP_WORDS+=('')\n"
                                    "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                    "_tobj\n"
                                    "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                    "bash", TOBJ_COMPLETION_PATH, line},
                                   false);
    EXPECT_EQ(run.code, 0) << line << ": " << run.err;
    std::vector<std::string> words;
    std::istringstream lines(run.out);
    std::string word;
    while (std::getline(lines, word))
        if (!word.empty())
            words.push_back(word);
    return words;
}

struct CompletionCase {
    const char *line;
    std::vector<std::string> offered;
};

class Completion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(Completion, OffersWhatTheCommandLineAllows) {
    EXPECT_EQ(Offered(GetParam().line), GetParam().offered) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Completion,
    ::testing::Values(
        CompletionCase{"tobj ma", {"machine"}},
        CompletionCase{"tobj m", {"machine", "mgr"}},
        CompletionCase{"tobj machine ",
                       {"init", "add-disk", "remove-disk", "disks", "set-partition-number", "boot", "dosdev"}},
        CompletionCase{"tobj machine add-disk --", {"--help", "--number", "--sector-size"}},
        CompletionCase{"tobj disk create --s", {"--size", "--sector-size"}},
        CompletionCase{"tobj --", {"--help", "--version", "--machine"}},
        // The value of an option is no command: after it come tobj's commands.
        CompletionCase{"tobj --machine /srv/node1 re", {"renumber", "reg", "read", "regen", "remove-links",
                                                         "resolve"}},
        // An option's value and a verb's arguments are left to file names.
        CompletionCase{"tobj machine add-disk --number ", {}},
        CompletionCase{"tobj scan Phys", {}},
        // After -- come another program's arguments.
        CompletionCase{"tobj cluster exec --dir /tmp/c3 1 -- li", {}}));

TEST(Completion, OffersTheCommandsThatEachHelpLists) {
    size_t groups = 0;
    for (const std::vector<std::string> &path : TobjCommands()) {
        std::vector<std::string> args = path;
        args.push_back("--help");
        const std::vector<std::string> commands = HelpEntries(Tobj(args, false).out, "Subcommands");
        if (commands.empty())
            continue;
        std::string line = "tobj ";
        for (const std::string &word : path)
            line += word + " ";
        EXPECT_EQ(Offered(line), commands) << line;
        ++groups;
    }
    EXPECT_GE(groups, 7u);
}

TEST(Completion, IsBoundToTobj) {
    const ToolRun run = RunLimited({"/bin/bash", "-c", "source \"$1\" && complete -p tobj", "bash",
                                    TOBJ_COMPLETION_PATH},
                                   false);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("-F _tobj"), std::string::npos) << run.out;
}

} // namespace
} // namespace tooltest
