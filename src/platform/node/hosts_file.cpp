// The hosts file parser and the dotted-quad reader.
#include <cstring>

#include "tobjplat/node/hosts.h"

namespace tobjplat {
namespace {

// The carriage return counts as blank, so a file with CRLF line ends does not leave one stuck to
// the last field of each line.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The blank-separated fields of one line, its comment cut off.
std::vector<std::string> Fields(std::string_view line) {
    if (const size_t hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && Blank(line[at]))
            ++at;
        const size_t start = at;
        while (at < line.size() && !Blank(line[at]))
            ++at;
        // Blanks at the end of the line bring the scan here with nothing read, and no empty field
        // may come of it.
        if (at > start)
            fields.emplace_back(line.substr(start, at - start));
    }
    return fields;
}

} // namespace

std::vector<FieldLine> SplitFieldLines(std::string_view text) {
    std::vector<FieldLine> lines;
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline is taken whole and ends the loop; a newline at the very
        // end starts no further line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before empty lines are dropped, so the number is the line's place in the text,
        // from 1.
        ++number;
        std::vector<std::string> fields = Fields(line);
        if (!fields.empty())
            lines.push_back(FieldLine{number, std::move(fields)});
    }
    return lines;
}

std::vector<HostsEntry> ParseHosts(std::string_view text) {
    std::vector<HostsEntry> entries;
    for (FieldLine &line : SplitFieldLines(text)) {
        // An address without a name is skipped silently, and the address itself is not checked
        // here.
        if (line.fields.size() < 2)
            continue;
        HostsEntry entry;
        entry.line = line.line;
        entry.address = std::move(line.fields.front());
        entry.names.assign(std::make_move_iterator(line.fields.begin() + 1),
                           std::make_move_iterator(line.fields.end()));
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool ParseDottedQuad(std::string_view text, uint32_t *address) {
    uint8_t bytes[4];
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.')
                return false;
            ++at;
        }
        const size_t start = at;
        unsigned value = 0;
        // Stopping at three digits keeps the value at 999 or less; a fourth digit is left in place
        // and fails the test for the dot or for the end.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3)
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        const size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return false;
        bytes[part] = static_cast<uint8_t>(value);
    }
    if (at != text.size())
        return false;
    std::memcpy(address, bytes, sizeof bytes);
    return true;
}

bool SameHostName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

} // namespace tobjplat
