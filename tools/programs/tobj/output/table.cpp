/*
 * Turns a listing's command line options and its rows of text into a table printed through
 * libsmartcols. The options fill a shared form while the command line is parsed, and the same
 * column lookup serves both the check of -o there and the choice of cells at print time. Rows are
 * only collected until then; printing builds a fresh library table, copies the chosen cells into
 * it and releases it. Lines around the table go through a separate function that picks the stream
 * from the form.
 */
#include "tobj/output/table.h"

#include <libsmartcols.h>

#include <cctype>
#include <cstdio>
#include <new>

namespace tobj {
namespace {

std::string Upper(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Listed(const std::vector<std::string> &columns) {
    std::string text;
    for (const std::string &c : columns)
        text += (text.empty() ? "" : ",") + c;
    return text;
}

struct TableDeleter {
    void operator()(libscols_table *table) const { scols_unref_table(table); }
};

// libsmartcols fails only for want of memory.
template <typename T> T *Made(T *made) {
    if (made == nullptr)
        throw std::bad_alloc();
    return made;
}

} // namespace

// With columns SLOT, PART and LINK, "link,slot" gives the indices 2 and 0. A name given twice is
// chosen twice, and a trailing comma leaves an empty name, which is looked up like any other. On
// failure *chosen keeps the indices found before the unknown name.
bool ChooseColumns(const std::string &output, const std::vector<std::string> &columns,
                   std::vector<size_t> *chosen, std::string *unknown) {
    chosen->clear();
    if (output.empty()) {
        for (size_t c = 0; c < columns.size(); ++c)
            chosen->push_back(c);
        return true;
    }
    size_t from = 0;
    for (;;) {
        // At the last name comma is npos, and npos - from is a count past the end, which substr
        // cuts to the rest of the text.
        const size_t comma = output.find(',', from);
        const std::string name = Upper(output.substr(from, comma - from));
        size_t c = 0;
        while (c < columns.size() && columns[c] != name)
            ++c;
        if (c == columns.size()) {
            *unknown = output.substr(from, comma - from);
            return false;
        }
        chosen->push_back(c);
        if (comma == std::string::npos)
            return true;
        from = comma + 1;
    }
}

std::shared_ptr<TableForm> AddTableOptions(CLI::App *listing, std::vector<std::string> columns) {
    // The options store into this form by reference during parsing, after this function has
    // returned, so the caller must keep the returned pointer until then. The validator holds its
    // own copy of the columns for the same reason.
    auto form = std::make_shared<TableForm>();
    const std::string names = Listed(columns);
    CLI::Option *output =
        listing
            ->add_option("-o,--output", form->output,
                         "Columns to print, comma-separated, in that order (any letter case): " +
                             names)
            ->type_name("COLS")
            ->check(CLI::Validator(
                [columns](std::string &text) {
                    std::vector<size_t> chosen;
                    std::string unknown;
                    return ChooseColumns(text, columns, &chosen, &unknown)
                               ? std::string()
                               : "unknown column '" + unknown + "' (columns: " + Listed(columns) +
                                     ")";
                },
                "", "columns"));
    CLI::Option *noheadings =
        listing->add_flag("-n,--noheadings", form->noheadings, "Print no header line");
    CLI::Option *raw = listing->add_flag(
        "-r,--raw", form->raw,
        "Raw output: cells one blank apart, blanks and special bytes as \\xNN");
    CLI::Option *pairs = listing->add_flag(
        "-P,--pairs", form->pairs,
        "KEY=\"value\" pairs, one row a line; '\"', '\\', '$', '`' and special bytes as \\xNN");
    raw->excludes(pairs);
    // The lookup sees only options added so far, so a listing must add --json before it calls this
    // function.
    if (CLI::Option *json = listing->get_option_no_throw("--json"); json != nullptr)
        for (CLI::Option *text : {output, noheadings, raw, pairs})
            json->excludes(text);
    return form;
}

void Say(const TableForm &form, const std::string &line) {
    std::fprintf(form.Scripted() ? stderr : stdout, "%s\n", line.c_str());
}

void Table::Print() const {
    std::vector<size_t> chosen;
    std::string unknown;
    // The command line's check took every name; a listing's own table never
    // names another, so an unknown one prints every column.
    if (!ChooseColumns(form_.output, header_, &chosen, &unknown))
        ChooseColumns("", header_, &chosen, &unknown);
    // The deleter drops the table's reference on every way out, also when Made or a failed cell
    // throws.
    const std::unique_ptr<libscols_table, TableDeleter> table(Made(scols_new_table()));
    libscols_table *t = table.get();
    // Cells are never cut to a terminal's width: a name is shown whole.
    scols_table_set_termforce(t, SCOLS_TERMFORCE_NEVER);
    scols_table_enable_raw(t, form_.raw);
    scols_table_enable_export(t, form_.pairs);
    scols_table_enable_noheadings(t, form_.noheadings);
    if (!form_.raw && !form_.pairs)
        scols_table_set_column_separator(t, "  ");
    // Columns come before lines, because a line gets its cells for the columns the table has when
    // it is added.
    for (const size_t c : chosen)
        Made(scols_table_new_column(t, header_[c].c_str(), 0, 0));
    for (const std::vector<std::string> &row : rows_) {
        libscols_line *line = Made(scols_table_new_line(t, nullptr));
        // i is the position in the printed table, chosen[i] the position in the row. A row shorter
        // than the header leaves its missing cells empty.
        for (size_t i = 0; i < chosen.size(); ++i)
            if (chosen[i] < row.size() && scols_line_set_data(line, i, row[chosen[i]].c_str()) != 0)
                throw std::bad_alloc();
    }
    // Standard output is flushed and checked as the program ends: a write that
    // failed fails the command there.
    scols_print_table(t);
}

} // namespace tobj
