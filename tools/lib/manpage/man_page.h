// The man pages of the package's programs, in roff (man macros): written
// sections given by each program, and the options and commands taken from its
// CLI11 command line, so that the page and --help never disagree. A program
// prints its page with the hidden flag --print-man, which the build runs.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace manpage {

// A term and its text: an option, an exit code, a variable, a file. An
// option that takes a value names it apart ("COLS" of "-o, --output").
struct Item {
    std::string term;
    std::string text;
    std::string value = {};
};

// One command of a program with verbs ("tobj machine add-disk").
struct Command {
    std::string path;                   // "tobj machine add-disk"
    std::string synopsis;               // its arguments: "[--number NUMBER] PATH"
    std::string help;                   // one line
    std::vector<Item> options;          // its options and arguments, --help left out
    std::vector<std::string> examples;  // command lines
};

// The page. Texts are plain (no roff); a blank line parts paragraphs.
struct Page {
    std::string name;      // "tobj"
    std::string summary;   // the NAME line after the dash
    std::vector<std::string> synopsis; // lines, each beginning with the name
    std::string description;
    std::vector<Command> commands;     // COMMANDS, when the program has verbs
    std::vector<Item> options;
    std::vector<Item> exit_status;
    std::vector<Item> environment;
    std::vector<Item> files;
    std::vector<std::string> examples; // command lines
    std::vector<std::string> see_also; // "tobjnode(1)"
};

// The page in roff, section 1, of the package's version and dated by its
// release (both given by the build).
std::string Roff(const Page &page);

// The options and arguments of `app` as man page items ("--number NUMBER"),
// in the order --help lists them (arguments first); --help itself only with
// `help` (a command's page says once that every command takes it).
std::vector<Item> OptionsOf(const CLI::App &app, bool help = false);

// The arguments of `app` for a synopsis: "[--number NUMBER] PATH".
std::string SynopsisOf(const CLI::App &app);

// The build's request for the page: a command line of --print-man alone.
// Kept out of the program's options, so that no help shows it.
bool AsksForPage(int argc, char **argv);

} // namespace manpage
