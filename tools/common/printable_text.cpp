// Escaping of text from files before it is printed.
#include "tools/common/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace printable {

namespace {

void AppendEscaped(std::string& out, unsigned char c) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
}

// The length of the UTF-8 character that starts at text[at] and its code point; 0 when the
// bytes there form none (a stray continuation byte, a cut or overlong sequence, a surrogate).
size_t Utf8Character(std::string_view text, size_t at, uint32_t* code) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    uint32_t value = 0;
    uint32_t least = 0;
    if (c < 0x80) {
        *code = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        length = 2, value = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, value = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, value = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        value = value << 6 | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return length;
}

bool IsControlOrReordering(uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string Token(std::string_view token, size_t maxBytes) {
    std::string out;
    const size_t shown = token.size() < maxBytes ? token.size() : maxBytes;
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (c < 0x20 || c >= 0x7F || c == '\\')
            AppendEscaped(out, c);
        else
            out += static_cast<char>(c);
    }
    if (token.size() > shown) out += "...";
    return out;
}

namespace {

std::string Escaped(std::string_view text, bool keepLines) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        const size_t length = Utf8Character(text, i, &code);
        if (length == 0 || (IsControlOrReordering(code) && !(keepLines && (code == '\n' || code == '\t')))) {
            // A control character escapes whole (its every byte); a byte of no character alone.
            const size_t n = length == 0 ? 1 : length;
            for (size_t k = 0; k < n; ++k) AppendEscaped(out, static_cast<unsigned char>(text[i + k]));
            i += n;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

}  // namespace

std::string Text(std::string_view text) { return Escaped(text, false); }
std::string Lines(std::string_view text) { return Escaped(text, true); }

}  // namespace printable
