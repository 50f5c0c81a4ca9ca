// Peer bytes for the agent's log lines, and the budget of lines about strangers.
#include "agent_log.h"

#include <cstdio>
#include <numeric>

namespace tobjnode {
namespace {

// The words of each ending in a sum, in the order of Ending.
constexpr const char *kEndingWords[] = {
    "dropped for newer connections", "refused (every place taken by proven peers)",
    "not accepted (the system gave no descriptor)", "timed out in the handshake",
    "closed by the peer", "broke the protocol or failed the proof"};
// Sum() uses one index for counts and words, so an ending added without its words must not
// compile.
static_assert(std::size(kEndingWords) == static_cast<size_t>(Ending::kCount));

} // namespace

// `max` bounds the bytes read, not the text made: an escaped byte takes four characters, so 64
// bytes can become 256 and the dots. The backslash is escaped too, so a peer that sends the
// characters \x0a can be told from one that sends a newline.
std::string Printable(const std::string &text, size_t max) {
    std::string shown;
    for (const char c : text.substr(0, max)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            shown += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            shown += hex;
        }
    }
    return text.size() > max ? shown + "..." : shown;
}

std::string Thousands(uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so the positions still to come don't shift: 1234567 becomes 1234,567
    // and then 1,234,567.
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

void StrangerLog::Line(const std::string &line, Ending ending) {
    if (lines_ < kLinesPerWindow) {
        ++lines_;
        log_.Line(line);
        return;
    }
    ++counted_[static_cast<size_t>(ending)];
}

// Counting starts only once the window's lines are used up, so no lines also means no counts and
// nothing to wake for.
StrangerLog::Clock::time_point StrangerLog::due() const {
    return lines_ == 0 ? Clock::time_point::max() : started_ + kWindow;
}

void StrangerLog::Tick(Clock::time_point now) {
    if (now >= started_ + kWindow)
        Sum(now);
}

void StrangerLog::Sum(Clock::time_point now) {
    const uint64_t total = std::accumulate(counted_.begin(), counted_.end(), uint64_t{0});
    if (total > 0) {
        // Rounded up: 10.2 seconds read as 11, and a flush after 0.3 as 1.
        const auto seconds =
            std::chrono::ceil<std::chrono::seconds>(now - started_).count();
        std::string line = Thousands(total) + " unauthenticated connection" +
                           (total == 1 ? "" : "s") + " in the last " + std::to_string(seconds) +
                           " s without a line of their own:";
        const char *comma = " ";
        for (size_t i = 0; i < counted_.size(); ++i)
            if (counted_[i] > 0) {
                line += comma + Thousands(counted_[i]) + " " + kEndingWords[i];
                comma = ", ";
            }
        log_.Line(line);
    }
    // The new window starts now rather than at the old one's end, so a late tick still gives it
    // its full length.
    started_ = now;
    lines_ = 0;
    counted_ = {};
}

} // namespace tobjnode
