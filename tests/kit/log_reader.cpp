// Splits the diagnostic log at its message prefixes. A message's text may end
// with "\n", "\n " or nothing, so line ends cannot be trusted as separators.
#include "kit/log_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>

namespace kit {
namespace {

// The size is checked before the first character is read, so a prefix cut off at the end of the
// file gives false instead of a read past the string.
bool Digits(const std::string &s, size_t at, size_t count) {
    if (at + count > s.size())
        return false;
    for (size_t i = 0; i < count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[at + i])))
            return false;
    return true;
}

// compare throws std::out_of_range when at lies beyond the end of s, so a caller must first know
// that at is at most s.size(). A rest shorter than text simply compares unequal.
bool Literal(const std::string &s, size_t at, const char *text) {
    return s.compare(at, std::char_traits<char>::length(text), text) == 0;
}

// Matches "mm/dd/yy hh:mm:ss : (<tid>) : " at `at`; fills the entry's prefix
// fields and gives the prefix's length, or 0 when there is none there.
size_t MatchPrefix(const std::string &s, size_t at, LogEntry *entry) {
    // The tests run left to right and stop at the first mismatch. Each Digits proves the length
    // that the Literal after it relies on, so reordering them could make Literal throw.
    if (!(Digits(s, at, 2) && Literal(s, at + 2, "/") && Digits(s, at + 3, 2) &&
          Literal(s, at + 5, "/") && Digits(s, at + 6, 2) && Literal(s, at + 8, " ") &&
          Digits(s, at + 9, 2) && Literal(s, at + 11, ":") && Digits(s, at + 12, 2) &&
          Literal(s, at + 14, ":") && Digits(s, at + 15, 2) && Literal(s, at + 17, " : (")))
        return 0;
    size_t end = at + 21;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end])))
        ++end;
    // At least one digit must stand there, since std::stoul below throws on an empty string, and
    // at most ten, the width of 4294967295.
    if (end == at + 21 || end - (at + 21) > 10 || !Literal(s, end, ") : "))
        return 0;
    entry->date = s.substr(at, 8);
    entry->time = s.substr(at + 9, 8);
    entry->thread = std::stoul(s.substr(at + 21, end - (at + 21)));
    // The 4 is the length of ") : ". For "(245)" end is at + 24, so the prefix is 28 characters
    // long.
    return end + 4 - at;
}

} // namespace

bool LogReader::Exists() const { return std::ifstream(path_).good(); }

std::string LogReader::Raw() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<LogEntry> LogReader::Entries() const {
    const std::string raw = Raw();
    std::vector<LogEntry> entries;
    size_t text_start = 0;
    for (size_t at = 0; at < raw.size(); ++at) {
        LogEntry next;
        const size_t length = MatchPrefix(raw, at, &next);
        if (length == 0)
            continue;
        if (entries.empty()) {
            if (at > 0)
                ADD_FAILURE() << "text in front of the first log prefix in " << path_ << ": \""
                              << raw.substr(0, at) << "\"";
        } else {
            // An entry's text is known only once the next prefix is found, so it is filled in one
            // match late.
            entries.back().text = raw.substr(text_start, at - text_start);
        }
        entries.push_back(next);
        text_start = at + length;
        // The loop's own ++at supplies the last step, so the scan goes on at the text's first
        // character; a prefix right there leaves this entry with an empty text.
        at += length - 1;
    }
    if (entries.empty()) {
        if (!raw.empty())
            ADD_FAILURE() << "no log prefix in " << path_ << ": \"" << raw << "\"";
    } else {
        entries.back().text = raw.substr(text_start);
    }
    return entries;
}

std::vector<std::string> LogReader::Texts() const {
    std::vector<std::string> texts;
    for (const LogEntry &e : Entries())
        texts.push_back(e.text);
    return texts;
}

bool LogReader::Has(const std::string &text) const { return Find(text) >= 0; }

int LogReader::Find(const std::string &text, int from) const {
    const std::vector<std::string> texts = Texts();
    for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < texts.size(); ++i)
        if (texts[i] == text)
            return static_cast<int>(i);
    return -1;
}

} // namespace kit
