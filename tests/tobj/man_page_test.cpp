// The man pages that the build makes (tobj --print-man and the services'):
// each as groff sets it fits 80 columns without a warning, holds the usual
// sections and a date; tobj's holds every command with the options its --help
// lists.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "tool_test.h"

namespace tooltest {
namespace {

// A page that can't be opened gives an empty string, which the callers notice by their own checks.
std::string ReadPage(const std::string &program) {
    std::ifstream in(std::string(TOBJ_MAN_DIR) + "/" + program + ".1");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The page as man shows it on 80 columns, plain (no bold or underline).
ToolRun Rendered(const std::string &program) {
    // The -P options go to groff's terminal driver and switch off escapes and overstriking. Their
    // bytes would otherwise count as columns and hide the section headings from a plain search.
    return RunLimited({"groff", "-man", "-Tutf8", "-rLL=80n", "-ww", "-P-c", "-P-b", "-P-o", "-P-u",
                       std::string(TOBJ_MAN_DIR) + "/" + program + ".1"},
                      false);
}

std::string Upper(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Counts characters instead of bytes: the hyphen U+2010 is the three bytes E2 80 90, of which only
// E2 is counted. Each character is taken as one column wide.
size_t Columns(const std::string &line) {
    size_t columns = 0;
    for (const char c : line)
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80; // UTF-8 lead bytes
    return columns;
}

struct PageCase {
    const char *program;
    bool has_commands;
};

class ManPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(ManPage, FitsEightyColumnsWithItsSectionsAndADate) {
    const PageCase &c = GetParam();
    const std::string page = ReadPage(c.program);
    ASSERT_FALSE(page.empty()) << c.program << ".1 was not made";
    // ".TH TOBJ 1 2027-01-02 ...": the date of the release, as year-month-day.
    const std::string head = ".TH " + Upper(c.program) + " 1 ";
    // Must hold before the date is cut out, since substr throws when it starts past the end of the
    // text.
    ASSERT_EQ(page.compare(0, head.size(), head), 0) << page.substr(0, 80);
    const std::string date = page.substr(head.size(), 11);
    bool dated = date.size() == 11 && date[10] == ' ';
    // Places 4 and 7 must be dashes and the rest digits. The loop ends at the first misfit, so a
    // later digit can't turn the result true again.
    for (size_t i = 0; i < 10 && dated; ++i)
        dated = i == 4 || i == 7 ? date[i] == '-' : std::isdigit(static_cast<unsigned char>(date[i])) != 0;
    EXPECT_TRUE(dated) << page.substr(0, 80);

    const ToolRun run = Rendered(c.program);
    ASSERT_EQ(run.code, 0) << run.err;
    // groff can warn and still exit with 0, so its error output is checked separately.
    EXPECT_EQ(run.err, "") << "groff warns";
    std::istringstream lines(run.out);
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_LE(Columns(line), 80u) << c.program << ": " << line;
    }
    // A nearly empty page would pass the width check, hence a least number of lines.
    EXPECT_GT(count, 40u);

    std::vector<std::string> sections = {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                         "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"};
    // Index 3 puts COMMANDS between DESCRIPTION and OPTIONS.
    if (c.has_commands)
        sections.insert(sections.begin() + 3, "COMMANDS");
    size_t at = 0;
    for (const std::string &section : sections) {
        // Each search starts at the heading found before, so a section in the wrong place counts
        // as missing. After a miss the position stays, and the remaining sections are still
        // checked.
        const size_t found = run.out.find("\n" + section + "\n", at);
        EXPECT_NE(found, std::string::npos) << c.program << " lacks " << section << " (or has it out of order)";
        at = found == std::string::npos ? at : found;
    }
    EXPECT_NE(run.out.find("TOBJ_MACHINE", run.out.find("\nENVIRONMENT\n")), std::string::npos);
}

// The program names become test names, in which gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Programs, ManPage,
                         ::testing::Values(PageCase{"tobj", true}, PageCase{"tobjnode", false},
                                           PageCase{"tobjmgr", false}),
                         [](const auto &info) { return std::string(info.param.program); });

// The long options that a --help lists, --help left out.
std::vector<std::string> OptionsOfHelp(const std::string &help) {
    std::vector<std::string> names;
    for (const std::string &entry : HelpEntries(help, "Options")) {
        // Without a comma, find gives npos, and npos + 1 wraps to 0, so the whole entry is kept.
        // In "-h,--help" the comma is at 2 and the name starts at 3.
        const std::string name = entry.substr(entry.find(',') + 1); // "-h,--help" has a short one
        if (name != "--help")
            names.push_back(name);
    }
    return names;
}

// Writes a text as the page's source holds it: "--json" becomes "\-\-json".
std::string Roff(std::string text) {
    std::string out;
    for (const char c : text)
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// Compares the page's source with the running tool's help. The parameterized tests run under
// Programs/ManPage, so this plain test shares no suite with them.
TEST(ManPage, TobjHoldsEveryCommandWithTheOptionsOfItsHelp) {
    const std::string page = ReadPage("tobj");
    size_t commands = 0;
    for (const std::vector<std::string> &path : TobjCommands()) {
        if (path.empty())
            continue;
        std::string name = "tobj";
        for (const std::string &word : path)
            name += " " + word;
        // The closing quote makes the match whole, so a command can't be taken for a longer one
        // that begins alike.
        const size_t from = page.find(".SS \"" + Roff(name) + "\"\n");
        ASSERT_NE(from, std::string::npos) << name << " has no section";
        // The section ends at the nearer of the next two kinds of heading. A kind that no longer
        // occurs gives npos, the largest value, so min picks the other; if both are missing,
        // substr runs to the end of the page.
        const size_t to = std::min(page.find("\n.SS ", from + 1), page.find("\n.SH ", from + 1));
        const std::string section = page.substr(from, to - from);
        std::vector<std::string> args = path;
        args.push_back("--help");
        for (const std::string &option : OptionsOfHelp(Tobj(args, false).out))
            EXPECT_NE(section.find("\\fB" + Roff(option)), std::string::npos) << name << " lacks " << option;
        ++commands;
    }
    // Keeps the test from passing on an empty or short list of commands.
    EXPECT_GT(commands, 30u);
}

} // namespace
} // namespace tooltest
