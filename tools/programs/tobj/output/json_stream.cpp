/*
 * Builds JSON text in a buffer as the calls arrive. Keys, values and opening brackets first pass
 * through one step that places comma, line break and indent, guided by a stack with an element
 * count for each open level. A key sets a flag that lets its value follow on the same line. Begin
 * and End calls must pair up, and text reaches standard output only on a flush or the final print.
 */
#include "tobj/output/json_stream.h"

#include <charconv>
#include <cstdio>

#include "tobj/output/output.h"

namespace tobj {

void JsonStream::Indent() { out_.append(2 * counts_.size(), ' '); }

void JsonStream::Next() {
    // The key before this value already placed the comma and indent and counted the member, so
    // only the flag is cleared.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty())
        return;
    // The count before the increment decides: 0 for the first element gives no comma, 1 for the
    // second gives one.
    if (counts_.back()++ != 0)
        out_ += ',';
    out_ += '\n';
    Indent();
}

void JsonStream::Open(char bracket) {
    Next();
    out_ += bracket;
    counts_.push_back(0);
}

void JsonStream::Close(char bracket) {
    // Read before the pop, and only valid with a level open. An empty list closes as [] on one
    // line; otherwise Indent runs after the pop, so the bracket stands one level further out.
    const bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (!empty) {
        out_ += '\n';
        Indent();
    }
    out_ += bracket;
}

JsonStream &JsonStream::BeginObject() {
    Open('{');
    return *this;
}

JsonStream &JsonStream::EndObject() {
    Close('}');
    return *this;
}

JsonStream &JsonStream::BeginArray() {
    Open('[');
    return *this;
}

JsonStream &JsonStream::EndArray() {
    Close(']');
    return *this;
}

JsonStream &JsonStream::Key(std::string_view name) {
    Next();
    Escaped(name);
    out_ += ": ";
    after_key_ = true;
    return *this;
}

void JsonStream::Escaped(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Text beyond ASCII goes through the JSON library, which checks its
            // UTF-8 and replaces what is not.
            out_ += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
        }
    }
    out_ += '"';
    for (size_t at = 0; at < text.size(); ++at) {
        // A run of characters that need no escape goes in at once.
        size_t end = at;
        while (end < text.size() && text[end] != '"' && text[end] != '\\' &&
               static_cast<unsigned char>(text[end]) >= 0x20)
            ++end;
        if (end > at) {
            out_.append(text.substr(at, end - at));
            // The loop's ++at then lands on end, the first character not yet copied.
            at = end - 1;
            continue;
        }
        const char c = text[at];
        switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default: { // the other control characters
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
            out_ += code;
        }
        }
    }
    out_ += '"';
}

JsonStream &JsonStream::Value(std::string_view text) {
    Next();
    Escaped(text);
    return *this;
}

JsonStream &JsonStream::Value(bool flag) {
    Next();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonStream &JsonStream::Value(int64_t number) {
    Next();
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
    return *this;
}

JsonStream &JsonStream::Value(uint64_t number) {
    Next();
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
    return *this;
}

void JsonStream::Flush() {
    // The level counts and the key flag are left alone, so writing can go on in the middle of an
    // object after a flush.
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    out_.clear();
}

void JsonStream::Print() {
    out_ += '\n';
    Flush();
}

} // namespace tobj
