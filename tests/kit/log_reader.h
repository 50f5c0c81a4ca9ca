// Reader of the library's diagnostic log: the file beside the program, as the
// node knows it (<root>/bin/<program>.log). Each message is written as
//   mm/dd/yy hh:mm:ss : (<thread id>) : <text>
// where the text carries its own line end (or none, or "\n " as some do), so the
// reader splits the file at the prefixes, not at line ends.
#pragma once

#include <string>
#include <vector>

namespace kit {

struct LogEntry {
    std::string date;      // mm/dd/yy
    std::string time;      // hh:mm:ss
    unsigned long thread = 0;
    std::string text;      // everything up to the next prefix, "\n" included
};

class LogReader {
public:
    explicit LogReader(std::string path) : path_(std::move(path)) {}

    const std::string &path() const { return path_; }
    bool Exists() const;
    std::string Raw() const; // the whole file, "" when missing
    // The entries in file order. Text in front of the first prefix fails the test.
    std::vector<LogEntry> Entries() const;
    // Just the texts, in order, exactly as written ("\n" included).
    std::vector<std::string> Texts() const;
    // True when some entry's text equals `text` exactly.
    bool Has(const std::string &text) const;
    // Index of the first entry whose text equals `text`, at or after `from`; -1 if none.
    int Find(const std::string &text, int from = 0) const;

private:
    std::string path_;
};

} // namespace kit
