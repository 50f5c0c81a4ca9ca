// Text that comes from a disk (link stamps) is outside input: any byte may stand
// in it. These give it a form that is safe to print and that keeps every name
// apart from every other.
#pragma once

#include <string>
#include <string_view>

namespace tobj {

// For a terminal: bytes below 0x20, 0x7F and bytes from 0x80 on as "\xNN" (two
// lower-case hex digits), every other byte as itself. Backslashes stay as they
// are, so device paths read as they are written; the lossless form is JSON's.
std::string Printable(std::string_view bytes);

// For JSON: each byte as the code point of the same value (ISO 8859-1), in
// UTF-8. Lossless: the bytes come back by taking each code point as one byte.
std::string CodePoints(std::string_view bytes);

} // namespace tobj
