// Reading the .reg text: the header, [key] and [-key] lines, value lines with quoted text,
// dword: and hex: data (continued by a trailing backslash), and ';' comments.
#include "platform/winapi/advapi32/reg_file_reader.h"

#include <cstdint>
#include <utility>

#include "platform/winapi/advapi32/reg_file_header.h"

namespace platform {
namespace registry {

namespace {

bool SplitKeyPath(const std::string& text, int* root, Path* path, std::string* error) {
    path->clear();
    size_t start = 0;
    bool first = true;
    while (true) {
        const size_t end = text.find('\\', start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty()) {
            *error = "empty key name in \"" + text + "\"";
            return false;
        }
        if (!first && part.size() > kMaxKeyName) {
            *error = "a key name longer than 255 characters";
            return false;
        }
        for (char c : part) {
            if (static_cast<unsigned char>(c) < 0x20) {
                *error = "a control character in a key name";
                return false;
            }
        }
        if (first) {
            *root = RootIndex(part);
            if (*root < 0) {
                *error = "unknown root key \"" + part + "\"";
                return false;
            }
            first = false;
        } else {
            path->push_back(part);
        }
        if (path->size() > kMaxDepth) {
            *error = "keys nested deeper than 512 levels";
            return false;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// Reads a quoted string at text[*pos] == '"'; \\ and \" are the only escapes.
bool ReadQuoted(const std::string& text, size_t* pos, std::string* out, std::string* error) {
    out->clear();
    size_t i = *pos + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) {
                *error = "unknown escape in a quoted string (only \\\\ and \\\" are allowed)";
                return false;
            }
            out->push_back(text[i + 1]);
            i += 2;
            continue;
        }
        out->push_back(c);
        ++i;
    }
    *error = "unterminated quoted string";
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseHexBytes(const std::string& text, std::string* out, std::string* error) {
    out->clear();
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    skipBlanks();
    if (i == text.size()) return true;
    while (true) {
        skipBlanks();
        if (i + 1 >= text.size() || HexDigit(text[i]) < 0 || HexDigit(text[i + 1]) < 0) {
            *error = "expected two hexadecimal digits in hex data";
            return false;
        }
        out->push_back(static_cast<char>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
        i += 2;
        skipBlanks();
        if (i == text.size()) return true;
        if (text[i] != ',') {
            *error = "expected ',' between hex bytes";
            return false;
        }
        ++i;
    }
}

bool ParseValueData(const std::string& text, Value* value, bool* isDelete, std::string* error) {
    *isDelete = false;
    if (text == "-") {
        *isDelete = true;
        return true;
    }
    if (!text.empty() && text[0] == '"') {
        size_t pos = 0;
        if (!ReadQuoted(text, &pos, &value->data, error)) return false;
        if (pos != text.size()) {
            *error = "unexpected text after the closing quote";
            return false;
        }
        value->type = REG_SZ;
        return true;
    }
    if (text.compare(0, 6, "dword:") == 0) {
        const std::string digits = text.substr(6);
        if (digits.empty() || digits.size() > 8) {
            *error = "dword data needs 1 to 8 hexadecimal digits";
            return false;
        }
        uint32_t v = 0;
        for (char c : digits) {
            if (HexDigit(c) < 0) {
                *error = "dword data needs 1 to 8 hexadecimal digits";
                return false;
            }
            v = v * 16 + static_cast<uint32_t>(HexDigit(c));
        }
        value->type = REG_DWORD;
        value->data.assign(reinterpret_cast<const char*>(&v), 4);
        return true;
    }
    if (text.compare(0, 3, "hex") == 0) {
        size_t colon = 3;
        DWORD type = REG_BINARY;
        if (text.size() > 3 && text[3] == '(') {
            const size_t close = text.find(')', 4);
            if (close == std::string::npos || close == 4 || close - 4 > 8) {
                *error = "malformed hex(type) prefix";
                return false;
            }
            type = 0;
            for (size_t i = 4; i < close; ++i) {
                if (HexDigit(text[i]) < 0) {
                    *error = "malformed hex(type) prefix";
                    return false;
                }
                type = type * 16 + static_cast<DWORD>(HexDigit(text[i]));
            }
            colon = close + 1;
        }
        if (colon >= text.size() || text[colon] != ':') {
            *error = "expected ':' after hex";
            return false;
        }
        if (!ParseHexBytes(text.substr(colon + 1), &value->data, error)) return false;
        value->type = type;
        if (IsTextType(type) && !value->data.empty() && value->data.back() == '\0') value->data.pop_back();
        if (type == REG_DWORD && value->data.size() != 4) {
            *error = "dword data must be four bytes";
            return false;
        }
        return true;
    }
    *error = "unrecognised value data (expected \"text\", dword:, hex: or -)";
    return false;
}

}  // namespace

bool Parse(const std::string& text, Tree* tree, ParseError* error) {
    size_t pos = 0;
    unsigned lineNo = 0;
    bool sawHeader = false;
    Key* current = nullptr;
    bool currentDeleted = false;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    auto nextLine = [&](std::string* line) {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        *line = text.substr(pos, end - pos);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        pos = end + 1;
        ++lineNo;
        return true;
    };
    std::string line;
    while (nextLine(&line)) {
        const unsigned startLine = lineNo;
        auto fail = [&](const std::string& reason) {
            error->line = startLine;
            error->reason = reason;
            return false;
        };
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        if (!sawHeader) {
            if (line != kRegFileHeader && line != "REGEDIT4")
                return fail(std::string("expected the header \"") + kRegFileHeader + "\"");
            sawHeader = true;
            continue;
        }
        if (line[first] == ';') continue;
        if (line[first] == '[') {
            const size_t close = line.rfind(']');
            if (close == std::string::npos || close < first) return fail("missing ']' after the key name");
            if (line.find_first_not_of(" \t", close + 1) != std::string::npos) return fail("unexpected text after ']'");
            std::string name = line.substr(first + 1, close - first - 1);
            const bool isDelete = !name.empty() && name[0] == '-';
            if (isDelete) name.erase(0, 1);
            int root = 0;
            Path path;
            std::string reason;
            if (!SplitKeyPath(name, &root, &path, &reason)) return fail(reason);
            if (isDelete) {
                if (path.empty()) return fail("a root key cannot be deleted");
                Path parentPath(path.begin(), path.end() - 1);
                if (Key* parent = Find(*tree, root, parentPath)) RemoveChild(*parent, path.back());
                current = nullptr;
                currentDeleted = true;
            } else {
                bool created = false;
                current = Create(*tree, root, path, &created);
                currentDeleted = false;
            }
            continue;
        }
        // A value line: @=data or "name"=data, hex data continued by a trailing backslash.
        Value value;
        size_t i = first;
        std::string reason;
        if (line[i] == '@') {
            ++i;
        } else if (line[i] == '"') {
            if (!ReadQuoted(line, &i, &value.name, &reason)) return fail(reason);
        } else {
            return fail("expected a [key] line, a value line or a ';' comment");
        }
        if (i >= line.size() || line[i] != '=') return fail("expected '=' after the value name");
        std::string data = line.substr(i + 1);
        while (!data.empty() && data.compare(0, 3, "hex") == 0 && data.back() == '\\') {
            data.pop_back();
            std::string more;
            if (!nextLine(&more)) return fail("hex data continued past the end of the file");
            data += more;
        }
        while (!data.empty() && (data.back() == ' ' || data.back() == '\t') && data[0] != '"') data.pop_back();
        if (current == nullptr) {
            if (currentDeleted) continue;
            return fail("a value line before the first [key] line");
        }
        bool isDelete = false;
        if (!ParseValueData(data, &value, &isDelete, &reason)) return fail(reason);
        if (isDelete) {
            RemoveValue(*current, value.name);
        } else if (Value* existing = FindValue(*current, value.name)) {
            existing->type = value.type;
            existing->data = std::move(value.data);
        } else {
            AddValue(*current, std::move(value));
        }
    }
    if (!sawHeader && lineNo > 0) {
        error->line = 1;
        error->reason = std::string("expected the header \"") + kRegFileHeader + "\"";
        return false;
    }
    return true;
}

}  // namespace registry
}  // namespace platform
