/*
 * Rewrites bytes read from a disk as text in two independent ways, one byte at a time, with no
 * state kept between calls.
 */
#include "tobj/output/disk_text.h"

namespace tobj {

std::string Printable(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 on would be negative and index kHex before its
        // start.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text;
}

std::string CodePoints(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // Such a byte becomes two bytes of UTF-8: 0xE9 gives 0xC0 | 0x03 = 0xC3, then 0x80 |
            // 0x29 = 0xA9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

} // namespace tobj
