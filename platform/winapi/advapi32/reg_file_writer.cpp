// Writing the .reg text: quoted text where it has no control characters, dword: for four-byte
// REG_DWORD data, hex: or hex(type): for everything else.
#include "platform/winapi/advapi32/reg_file_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/winapi/advapi32/reg_file_header.h"

namespace platform {
namespace registry {

namespace {

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool HasControl(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

std::string HexData(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
            // Long data continues on indented lines, as regedit writes it.
            if (i % 25 == 0) out += "\\\n  ";
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string FormatValue(const Value& value) {
    std::string out = value.name.empty() ? "@" : Quote(value.name);
    out.push_back('=');
    if (value.type == REG_SZ && !HasControl(value.data)) {
        out += Quote(value.data);
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        uint32_t v = 0;
        std::memcpy(&v, value.data.data(), 4);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(v));
        out += buffer;
    } else {
        // Text with line breaks or other control characters, and every other type, as hex.
        // Text types keep their UTF-8 bytes and a terminating NUL.
        std::string bytes = value.data;
        if (IsTextType(value.type)) bytes.push_back('\0');
        if (value.type == REG_BINARY) {
            out += "hex:";
        } else {
            char buffer[24];
            std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(value.type));
            out += buffer;
        }
        out += HexData(bytes);
    }
    out.push_back('\n');
    return out;
}

void FormatKey(const Key& key, const std::string& path, bool isRoot, std::string* out) {
    if (!isRoot || !key.values.empty()) {
        *out += "[" + path + "]\n";
        for (const auto& value : key.values.Items())
            if (value->name.empty()) *out += FormatValue(*value);
        for (const auto& value : key.values.Items())
            if (!value->name.empty()) *out += FormatValue(*value);
        *out += "\n";
    }
    for (const auto& child : key.children.Items()) FormatKey(*child, path + "\\" + child->name, false, out);
}

}  // namespace

std::string Format(const Tree& tree) {
    std::string out = std::string(kRegFileHeader) + "\n\n";
    for (int i = 0; i < kRootCount; ++i) FormatKey(tree.roots[i], kRootNames[i], true, &out);
    return out;
}

}  // namespace registry
}  // namespace platform
