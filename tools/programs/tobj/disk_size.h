// Byte sizes on the command line: plain bytes or a K, M, G suffix (powers of
// 1024, as partitioning tools read them), and sizes written back for people.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace tobj {

// "4096", "8M", "1g", "512K" into *bytes; false for anything else (a sign, a
// fraction, an unknown suffix, no digits, more than 1 EiB).
bool ParseSize(const std::string &text, uint64_t *bytes);

// The CLI11 check of every size option: what ParseSize takes, up to `max`
// bytes, handed on to the option as its bytes in digits (`what` names the
// value in the message, "an offset"). A sign is refused, so "-5" never wraps.
CLI::Validator SizeCheck(uint64_t max, const std::string &what);

// "8 MiB" when the value is a whole number of the largest unit that fits, else
// the bytes ("1536 bytes").
std::string SizeText(uint64_t bytes);

} // namespace tobj
