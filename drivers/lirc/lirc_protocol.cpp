// Reading the servers' line protocol: press lines, BEGIN ... END blocks and bad lines.
#include "drivers/lirc/lirc_protocol.h"

namespace lirc {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next field of `line` from *pos, skipping blanks before it; empty at the end.
std::string_view NextField(std::string_view line, size_t* pos) {
    size_t start = *pos;
    while (start < line.size() && IsBlank(line[start])) ++start;
    size_t end = start;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    *pos = end;
    return line.substr(start, end - start);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A field of 1 to maxDigits hexadecimal digits, with an optional 0x.
bool ParseHex(std::string_view field, size_t maxDigits, uint64_t* value) {
    if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) field.remove_prefix(2);
    if (field.empty() || field.size() > maxDigits) return false;
    uint64_t v = 0;
    for (const char c : field) {
        const int digit = HexDigit(c);
        if (digit < 0) return false;
        v = v << 4 | static_cast<uint64_t>(digit);
    }
    *value = v;
    return true;
}

}  // namespace

bool ParsePressLine(std::string_view line, ButtonPress* press) {
    size_t pos = 0;
    const std::string_view code = NextField(line, &pos);
    const std::string_view repeat = NextField(line, &pos);
    const std::string_view button = NextField(line, &pos);
    const std::string_view remote = NextField(line, &pos);
    if (remote.empty() || !NextField(line, &pos).empty()) return false;
    (void)button;
    uint64_t codeValue = 0, repeatValue = 0;
    if (!ParseHex(code, 16, &codeValue) || !ParseHex(repeat, 8, &repeatValue)) return false;
    press->code = codeValue;
    press->repeat = static_cast<uint32_t>(repeatValue);
    return true;
}

void LineReader::Reset() {
    m_length = 0;
    m_overlong = false;
    m_inBlock = false;
}

LineVerdict LineReader::EndLine(ButtonPress* press) {
    std::string_view line(m_line, m_length);
    const bool overlong = m_overlong;
    m_length = 0;
    m_overlong = false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    m_ended = line.size();
    if (m_inBlock) {
        // Whatever a reply holds (its DATA lines may look like presses) is skipped, to its END.
        if (!overlong && line == "END") m_inBlock = false;
        return LineVerdict::Skipped;
    }
    if (overlong) {
        ++m_badLines;
        return LineVerdict::Bad;
    }
    if (line == "BEGIN") {
        m_inBlock = true;
        return LineVerdict::Skipped;
    }
    if (line.empty()) return LineVerdict::Skipped;
    if (ParsePressLine(line, press)) return LineVerdict::Press;
    ++m_badLines;
    return LineVerdict::Bad;
}

}  // namespace lirc
