#include "manpage/man_page.h"

#include <algorithm>
#include <cctype>

namespace manpage {
namespace {

// Example lines are set as they are (no fill): past this many columns a line
// is broken at a space with a shell continuation, so that the page fits 80
// columns beside the page's indent (7) and the example's (4).
constexpr size_t kExampleColumns = 68;

// Text for roff: backslashes and minus signs escaped, no line that could be
// taken for a request.
std::string Escape(const std::string &text) {
    std::string out;
    bool line_start = true;
    for (const char c : text) {
        if (line_start && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        line_start = c == '\n';
    }
    return out;
}

// Paragraphs parted by blank lines, each filled by the formatter.
std::string Paragraphs(const std::string &text) {
    std::string out;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find("\n\n", from);
        if (end == std::string::npos)
            end = text.size();
        out += ".PP\n" + Escape(text.substr(from, end - from)) + "\n";
        from = end + 2;
    }
    return out;
}

// A term bold, each of its names ("-o, --output") apart, the name of its value
// (if any) italic.
std::string Term(const Item &item) {
    std::string term;
    for (size_t from = 0; from <= item.term.size();) {
        size_t comma = item.term.find(", ", from);
        if (comma == std::string::npos)
            comma = item.term.size();
        term += (from == 0 ? "\\fB" : ", \\fB") + Escape(item.term.substr(from, comma - from)) + "\\fR";
        from = comma + 2;
    }
    if (!item.value.empty())
        term += " \\fI" + Escape(item.value) + "\\fR";
    return term;
}

std::string Items(const std::vector<Item> &items) {
    std::string out;
    for (const Item &item : items)
        out += ".TP\n" + Term(item) + "\n" + Escape(item.text) + "\n";
    return out;
}

// One example command line as lines of at most kExampleColumns, broken at
// spaces outside quotes, each but the last ending in " \".
std::vector<std::string> ExampleLines(const std::string &line) {
    std::vector<std::string> lines;
    std::string rest = line;
    std::string indent;
    while (indent.size() + rest.size() > kExampleColumns) {
        size_t cut = std::string::npos;
        char quote = 0;
        for (size_t i = 0; i < rest.size() && indent.size() + i + 2 <= kExampleColumns; ++i) {
            if (quote != 0)
                quote = rest[i] == quote ? 0 : quote;
            else if (rest[i] == '\'' || rest[i] == '"')
                quote = rest[i];
            else if (rest[i] == ' ')
                cut = i;
        }
        if (cut == std::string::npos || cut == 0)
            break;
        lines.push_back(indent + rest.substr(0, cut) + " \\");
        rest = rest.substr(cut + 1);
        indent = "    ";
    }
    lines.push_back(indent + rest);
    return lines;
}

std::string Examples(const std::vector<std::string> &examples) {
    std::string out = ".RS 4\n.nf\n";
    for (const std::string &example : examples)
        for (const std::string &line : ExampleLines(example))
            out += Escape(line) + "\n";
    return out + ".fi\n.RE\n";
}

// A synopsis line: the command bold, its arguments behind, hanging; the first
// of a group of lines opens a paragraph, the others follow it.
std::string SynopsisLine(const std::string &command, const std::string &arguments, bool first = true) {
    return std::string(first ? ".PP\n" : "") + ".in +4n\n.ti -4n\n\\fB" + Escape(command) + "\\fR" +
           (arguments.empty() ? "" : " " + Escape(arguments)) + "\n.in -4n\n";
}

// "SIZE", "KEY": a word a check names its value by.
bool CapitalWord(const std::string &text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

bool GenericType(const std::string &word) {
    return word == "TEXT" || word == "INT" || word == "UINT" || word == "FLOAT" || word == "NUMBER" ||
           word == "BOOLEAN" || word.empty();
}

std::string Upper(std::string text) {
    while (!text.empty() && text.front() == '-')
        text.erase(0, 1);
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The name of an option's value, or of an argument: its own type name when it
// was given one ("DIR", "COUNT:SIZE[:TYPE]"), else the word its check names
// ("SIZE", "KEY"), else the option's name in capitals; "..." when repeated.
std::string ValueName(const CLI::Option &option) {
    const std::string full = option.get_type_name();
    const size_t colon = full.find(':');
    const std::string first = full.substr(0, colon);
    std::string name;
    if (!GenericType(first)) {
        name = full;
    } else {
        const std::string second =
            colon == std::string::npos ? std::string() : full.substr(colon + 1, full.find(':', colon + 1) - colon - 1);
        name = CapitalWord(second) ? second : Upper(option.get_name());
    }
    if (option.get_items_expected_max() > 1)
        name += "...";
    return name;
}

bool IsHelp(const CLI::Option &option) { return option.get_name() == "--help"; }

// "-h, --help" of "-h,--help".
std::string AllNames(const CLI::Option &option) {
    std::string names = option.get_name(false, true);
    for (size_t comma = names.find(','); comma != std::string::npos; comma = names.find(',', comma + 2))
        names.replace(comma, 1, ", ");
    return names;
}

// A flag takes no value; every other option does.
bool TakesValue(const CLI::Option &option) { return option.get_expected_max() != 0; }

std::string Date() { return TOBJ_MAN_DATE; }

} // namespace

std::vector<Item> OptionsOf(const CLI::App &app, bool help) {
    std::vector<Item> items;
    const auto options = app.get_options();
    for (const bool positional : {true, false})
        for (const CLI::Option *option : options) {
            if (option->get_positional() != positional || (IsHelp(*option) && !help) ||
                option->get_group().empty())
                continue;
            const std::string term = positional ? ValueName(*option) : AllNames(*option);
            const std::string value = !positional && TakesValue(*option) ? ValueName(*option) : "";
            std::string text = option->get_description();
            if (!option->get_default_str().empty())
                text += " (default: " + option->get_default_str() + ")";
            items.push_back(Item{term, text, value});
        }
    return items;
}

std::string SynopsisOf(const CLI::App &app) {
    std::string words;
    const auto options = app.get_options();
    for (const bool positional : {false, true})
        for (const CLI::Option *option : options) {
            if (option->get_positional() != positional || IsHelp(*option) || option->get_group().empty())
                continue;
            std::string word = positional ? ValueName(*option) : option->get_name();
            if (!positional && TakesValue(*option))
                word += " " + ValueName(*option);
            words += (words.empty() ? "" : " ") + (option->get_required() ? word : "[" + word + "]");
        }
    return words;
}

std::string Roff(const Page &page) {
    std::string title = page.name;
    for (char &c : title)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string out = ".TH " + title + " 1 " + Date() + " \"tobjlib " TOBJ_VERSION "\" \"tobjlib manual\"\n";
    // Left-aligned and unhyphenated, so that names, paths and options stay whole.
    out += ".ad l\n.nh\n";
    out += ".SH NAME\n" + Escape(page.name) + " \\- " + Escape(page.summary) + "\n";
    out += ".SH SYNOPSIS\n";
    for (const std::string &line : page.synopsis) {
        const size_t space = line.find(' ');
        out += SynopsisLine(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1),
                            &line == &page.synopsis.front());
    }
    out += ".SH DESCRIPTION\n" + Paragraphs(page.description);
    if (!page.commands.empty()) {
        out += ".SH COMMANDS\n";
        for (const Command &command : page.commands) {
            out += ".SS \"" + Escape(command.path) + "\"\n";
            out += SynopsisLine(command.path, command.synopsis);
            out += Paragraphs(command.help);
            out += Items(command.options);
            if (!command.examples.empty())
                out += ".PP\nExample:\n" + Examples(command.examples);
        }
    }
    out += ".SH OPTIONS\n" + Items(page.options);
    out += ".SH \"EXIT STATUS\"\n" + Items(page.exit_status);
    out += ".SH ENVIRONMENT\n" + Items(page.environment);
    out += ".SH FILES\n" + Items(page.files);
    out += ".SH EXAMPLES\n" + Examples(page.examples);
    out += ".SH \"SEE ALSO\"\n";
    for (size_t i = 0; i < page.see_also.size(); ++i) {
        const std::string &ref = page.see_also[i];
        const size_t paren = ref.find('(');
        out += ".BR " + Escape(ref.substr(0, paren)) + " " + ref.substr(paren) +
               (i + 1 < page.see_also.size() ? "," : "") + "\n";
    }
    return out;
}

bool AsksForPage(int argc, char **argv) { return argc == 2 && std::string(argv[1]) == "--print-man"; }

} // namespace manpage
