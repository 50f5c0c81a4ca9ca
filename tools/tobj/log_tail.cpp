/*
 * Reads back what the library logged while a call ran. A LogTail is built before the call and
 * notes the log's size; afterwards Take or Messages opens the file again, seeks to that offset and
 * keeps what carries the current thread's id, so both must run on the thread that made the call.
 * Take works by lines and fills an excerpt for Report to print, while Messages splits the text at
 * the prefixes themselves. With an empty path both return without reading a file.
 */
#include "log_tail.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <deque>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "disk_text.h"
#include "tobj.h"
#include "tobjplat/node/machine.h"

namespace tobj {
namespace {

constexpr char kLogSuffix[] = ".log";

// A log line starts "mm/dd/yy hh:mm:ss : (<thread>) : ", behind the blank that
// some messages end with; the marker of the thread stands at this offset.
constexpr size_t kThreadMarkerOffset = 17;

// Length of a prefix "mm/dd/yy hh:mm:ss : (<digits>) : " at `at`, or 0.
size_t PrefixAt(const std::string &text, size_t at, unsigned long *thread) {
    // In this pattern 'd' stands for a digit and any other character for itself. It is 21
    // characters long, so the thread's digits start 21 behind `at`.
    static constexpr char kDateTime[] = "dd/dd/dd dd:dd:dd : (";
    constexpr size_t kHead = sizeof kDateTime - 1;
    // `at` must not lie beyond the end of the text, or this unsigned difference would wrap.
    // Messages calls with `at` below the size.
    if (text.size() - at < kHead)
        return 0;
    for (size_t i = 0; i < kHead; ++i) {
        const char c = text[at + i];
        if (kDateTime[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kDateTime[i])
            return 0;
    }
    size_t end = at + kHead;
    unsigned long id = 0;
    // Takes at most ten digits, as many as the largest 32-bit id has (4294967295). With an
    // eleventh digit the tail doesn't match and the prefix is refused.
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) && end - at < kHead + 10)
        id = id * 10 + static_cast<unsigned long>(text[end++] - '0');
    static constexpr char kTail[] = ") : ";
    if (end == at + kHead || text.compare(end, sizeof kTail - 1, kTail) != 0)
        return 0;
    *thread = id;
    // For thread 1234 this is 21 + 4 + 4 = 29 characters.
    return end + sizeof kTail - 1 - at;
}

// The message text without its line end and the blanks around it.
std::string Trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \r\n") + 1 - first);
}

bool IsLineOf(const std::string &line, const std::string &marker) {
    const size_t start = line.find_first_not_of(' ');
    return start != std::string::npos &&
           line.compare(start + kThreadMarkerOffset, marker.size(), marker) == 0;
}

} // namespace

std::string LogPath() {
    char module[MAX_PATH] = {};
    // Truncation is also detected by the last error, so a value left by an earlier call must be
    // cleared first.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
    if (length == 0 || length >= sizeof module || GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return std::string();
    const std::string path(module, length);
    const size_t slash = path.find_last_of("/\\");
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    // A dot in a folder name must not be cut at: in "/a.b/tool" the dot is at 2 but the name
    // starts at 5, so the path stays whole.
    const std::string stem = dot != std::string::npos && dot >= name ? path.substr(0, dot) : path;
    const std::string log = stem + kLogSuffix;
    // Strictly less, because MAX_PATH counts the terminating null too.
    return log.size() < MAX_PATH ? log : std::string();
}

LogTail::LogTail() : path_(LogPath()) {
    std::error_code ec;
    if (!path_.empty()) {
        const uintmax_t size = std::filesystem::file_size(path_, ec);
        // A log that can't be measured, for instance because it doesn't exist yet, counts as
        // empty, so a later read starts at its beginning.
        size_ = ec ? 0 : size;
    }
}

LogExcerpt LogTail::Take() const {
    LogExcerpt excerpt;
    excerpt.path = path_;
    excerpt.refusals = tobjplat::LastDiskRefusals();
    if (path_.empty())
        return excerpt;
    const std::string marker = " : (" + std::to_string(GetCurrentThreadId()) + ") : ";
    std::deque<std::string> last;
    size_t count = 0;
    const auto keep = [&](const std::string &line) {
        if (!IsLineOf(line, marker))
            return;
        ++count;
        last.push_back(line);
        if (last.size() > kExcerptLines)
            last.pop_front();
    };
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size_));
    std::string line;
    while (std::getline(in, line))
        keep(line);
    excerpt.lines.assign(last.begin(), last.end());
    // With 100 matching lines, 40 stay in `last` and 60 are left out.
    excerpt.left_out = count - last.size();
    return excerpt;
}

std::vector<std::string> LogTail::Messages() const {
    std::vector<std::string> messages;
    if (path_.empty())
        return messages;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size_));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const unsigned long self = GetCurrentThreadId();
    bool mine = false;
    size_t start = std::string::npos; // of the current message's text
    for (size_t at = 0; at <= text.size(); ++at) {
        unsigned long thread = 0;
        // At the end of the text no prefix is looked for, but the body still runs once more there,
        // to close the last message.
        const size_t prefix = at < text.size() ? PrefixAt(text, at, &thread) : 0;
        if (prefix == 0 && at < text.size())
            continue;
        if (mine && start != std::string::npos)
            messages.push_back(Trimmed(text.substr(start, at - start)));
        mine = thread == self;
        start = at + prefix;
        // The loop's own ++at adds the missing one, so the search goes on directly behind the
        // prefix.
        at += prefix > 0 ? prefix - 1 : 0;
    }
    return messages;
}

std::string LabelTables(const std::string &line) {
    static const std::string kTable = "partition table ";
    std::string labelled;
    size_t from = 0;
    for (size_t at = line.find(kTable); at != std::string::npos; at = line.find(kTable, from)) {
        size_t end = at + kTable.size();
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
            ++end;
        labelled += line.substr(from, end - from);
        from = end;
        uint64_t number = 0;
        // A table number that doesn't parse, or is 0, gets no label. `from` has already moved
        // behind it, so the search still advances.
        if (!ParseNumber(line.substr(at + kTable.size(), end - at - kTable.size()), UINT32_MAX, &number) ||
            number == 0)
            continue;
        labelled += number == 1 ? " [the MBR's]" : " [slot " + std::to_string(number - 2) + "]";
    }
    return labelled + line.substr(from);
}

void LogExcerpt::Report(const std::string &what) const {
    Complain(what);
    if (left_out > 0)
        Complain("the log holds " + std::to_string(left_out + lines.size()) +
                 " lines of this call; the last " + std::to_string(lines.size()) + " follow");
    for (const std::string &line : lines)
        std::fprintf(stderr, "%s\n", Printable(LabelTables(line)).c_str());
    // The log gives a refused disk's error code only; the platform says why
    // (unless `what` said it already).
    for (const tobjplat::DiskRefusal &refusal : refusals)
        if (what.find(refusal.why) == std::string::npos)
            Complain(DiskName(refusal.disk) + ": " + refusal.why);
    if (path.empty())
        Complain("the library writes its log to standard error: no log path forms from the "
                 "program path (it is unknown, or too long for MAX_PATH)");
    else
        Complain("log: " + path);
}

} // namespace tobj
