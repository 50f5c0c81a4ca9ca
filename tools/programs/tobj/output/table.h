// The text tables of tobj's listings, in every form that lsblk gives its own:
// aligned columns (the default), the columns chosen with -o, no header with
// -n, raw with -r (cells one blank apart, blanks and special bytes escaped) and
// KEY="value" pairs with -P. One table object prints them all (libsmartcols),
// so every listing gets every form at once.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tobj {

// The form chosen on a listing's command line.
struct TableForm {
    std::string output;      // -o as given: column names, comma-separated; empty: all
    bool noheadings = false; // -n
    bool raw = false;        // -r
    bool pairs = false;      // -P
    // The forms for scripts: the table alone on standard output, the lines
    // around it (a title, notes) on standard error.
    bool Scripted() const { return noheadings || raw || pairs; }
};

// Adds -o/--output, -n/--noheadings, -r/--raw and -P/--pairs to a listing
// whose table has `columns` (names of upper-case letters, digits and '_', in
// their default order). An unknown column is a usage error that names the
// columns there are. --json, where the listing has it, excludes them.
std::shared_ptr<TableForm> AddTableOptions(CLI::App *listing, std::vector<std::string> columns);

// The columns that `output` names (any letter case), as indices into
// `columns`, in the order given; every column when `output` is empty. False
// with *unknown set to the first name that is none of them.
bool ChooseColumns(const std::string &output, const std::vector<std::string> &columns,
                   std::vector<size_t> *chosen, std::string *unknown);

// A line that goes with a table (a title, a note): on standard output in the
// aligned form, on standard error in the scripted ones.
void Say(const TableForm &form, const std::string &line);

// A table of one listing. Cells hold the text as it is (a link name's own
// bytes); Print escapes what each form must: in every form control bytes and
// bytes from 0x80 on are "\xNN"; raw also escapes blanks and backslashes;
// pairs '"', '\', '$' and '`'.
class Table {
public:
    // `header`: the names of every column, in the order of the rows' cells.
    explicit Table(std::vector<std::string> header, TableForm form = {})
        : header_(std::move(header)), form_(std::move(form)) {}
    void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    bool empty() const { return rows_.empty(); }
    const TableForm &form() const { return form_; }
    // The chosen columns of every row, in the chosen form, on standard output.
    void Print() const;

private:
    std::vector<std::string> header_;
    TableForm form_;
    std::vector<std::vector<std::string>> rows_;
};

} // namespace tobj
