#include "tobj/registry/registry_values.h"

#include <cerrno>
#include <cstdlib>

namespace tobj {
namespace {

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// The text without one terminator at its end, as Windows stores REG_SZ.
std::string Text(const std::vector<uint8_t> &data) {
    std::string text(data.begin(), data.end());
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// The strings of a multi_sz: up to its first empty string or its end.
std::vector<std::string> Strings(const std::vector<uint8_t> &data) {
    std::vector<std::string> strings;
    std::string current;
    for (const uint8_t byte : data) {
        if (byte != 0) {
            current.push_back(static_cast<char>(byte));
            continue;
        }
        if (current.empty())
            break;
        strings.push_back(current);
        current.clear();
    }
    if (!current.empty())
        strings.push_back(current);
    return strings;
}

bool IsNumber(DWORD type, const std::vector<uint8_t> &data) {
    return (type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN) && data.size() == 4;
}

uint32_t Number(DWORD type, const std::vector<uint8_t> &data) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t byte = type == REG_DWORD ? data[3 - static_cast<size_t>(i)] : data[static_cast<size_t>(i)];
        value = value << 8 | byte;
    }
    return value;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

const TypeName kSettableTypes[5] = {{"sz", REG_SZ},
                                    {"expand_sz", REG_EXPAND_SZ},
                                    {"dword", REG_DWORD},
                                    {"binary", REG_BINARY},
                                    {"multi_sz", REG_MULTI_SZ}};

std::string TypeText(DWORD type) {
    for (const TypeName &t : kSettableTypes)
        if (t.type == type)
            return t.name;
    switch (type) {
    case REG_NONE:
        return "none";
    case REG_DWORD_BIG_ENDIAN:
        return "dword_big_endian";
    case REG_LINK:
        return "link";
    default:
        return "type " + std::to_string(type);
    }
}

bool DataFromArgs(DWORD type, const std::vector<std::string> &args, std::vector<uint8_t> *data,
                  std::string *why) {
    data->clear();
    if ((IsText(type) || type == REG_DWORD) && args.size() != 1) {
        *why = "give one DATA for --type " + TypeText(type);
        return false;
    }
    if (IsText(type)) {
        data->assign(args[0].begin(), args[0].end());
        data->push_back(0);
        return true;
    }
    if (type == REG_MULTI_SZ) {
        for (const std::string &s : args) {
            if (s.empty()) {
                *why = "a multi_sz holds no empty string (it would end the list)";
                return false;
            }
            data->insert(data->end(), s.begin(), s.end());
            data->push_back(0);
        }
        data->push_back(0);
        return true;
    }
    if (type == REG_DWORD) {
        const std::string &text = args[0];
        char *end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
        if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value > 0xFFFFFFFFull) {
            *why = "not a 32-bit number: " + text;
            return false;
        }
        for (int i = 0; i < 4; ++i)
            data->push_back(static_cast<uint8_t>(value >> (8 * i)));
        return true;
    }
    for (const std::string &hex : args) {
        if (hex.size() % 2 != 0) {
            *why = "an odd number of hex digits: " + hex;
            return false;
        }
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int high = HexDigit(hex[i]);
            const int low = HexDigit(hex[i + 1]);
            if (high < 0 || low < 0) {
                *why = "not hex: " + hex;
                return false;
            }
            data->push_back(static_cast<uint8_t>(high << 4 | low));
        }
    }
    return true;
}

std::string Hex(const std::vector<uint8_t> &data) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : data) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 15]);
    }
    return hex;
}

std::string DataText(DWORD type, const std::vector<uint8_t> &data) {
    if (IsText(type))
        return Text(data);
    if (IsNumber(type, data))
        return std::to_string(Number(type, data));
    if (type == REG_MULTI_SZ) {
        std::string text;
        for (const std::string &s : Strings(data))
            text += (text.empty() ? "" : "\n") + s;
        return text;
    }
    return Hex(data);
}

Json ValueJson(const std::string &name, DWORD type, const std::vector<uint8_t> &data) {
    Json value{{"name", name}, {"type", TypeText(type)}, {"type_code", type}, {"size", data.size()}};
    if (IsText(type))
        value["data"] = Text(data);
    else if (IsNumber(type, data))
        value["data"] = Number(type, data);
    else if (type == REG_MULTI_SZ)
        value["data"] = Strings(data);
    else
        value["data"] = Hex(data);
    value["hex"] = Hex(data);
    return value;
}

} // namespace tobj
