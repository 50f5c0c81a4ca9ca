// A JSON document written as it is made, in the layout of the tool's other
// JSON output (two blanks of indent per level, "key": value), so that a listing
// of thousands of slots is never held as a tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tobj {

class JsonStream {
public:
    JsonStream &BeginObject();
    JsonStream &EndObject();
    JsonStream &BeginArray();
    JsonStream &EndArray();
    // The name of the next member of the object being written.
    JsonStream &Key(std::string_view name);
    JsonStream &Value(std::string_view text);
    JsonStream &Value(const char *text) { return Value(std::string_view(text)); }
    JsonStream &Value(bool flag);
    JsonStream &Value(int64_t number);
    JsonStream &Value(uint64_t number);
    // What is made so far on standard output, so that a long document is
    // never held whole.
    void Flush();
    // The rest of the document on standard output, with a line end.
    void Print();

private:
    void Open(char bracket);
    void Close(char bracket);
    // Before an array element or an object member: the comma and the indent.
    void Next();
    void Indent();
    void Escaped(std::string_view text);

    std::string out_;
    std::vector<uint32_t> counts_; // elements written, per open level
    bool after_key_ = false;
};

} // namespace tobj
