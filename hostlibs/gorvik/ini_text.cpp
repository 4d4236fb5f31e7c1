// Reading and editing an INI text line by line.
//
// A line is a section header "[name]", a "key=value" pair, a comment (';' or '#' first), blank,
// or something else, which is kept but never read. Names and values are trimmed of blanks; a
// value written with surrounding blanks (or surrounding quotes) is quoted so it reads back the
// same. Names match exactly, case included.
#include "hostlibs/gorvik/ini_text.h"

namespace gorvik {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool IsBlankLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Trim(line).empty();
}

enum class LineKind { Other, Section, Pair };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string name;   // section name or key
    std::string value;  // value of a pair
};

ParsedLine Parse(std::string line) {
    ParsedLine out;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') return out;
    if (t[0] == '[') {
        const size_t close = t.find(']');
        // "[name" or "[name] text" is not a header; it still ends the previous section, so the
        // keys after it are never taken for that section's.
        out.kind = LineKind::Section;
        if (close != std::string::npos && close + 1 == t.size()) out.name = Trim(t.substr(1, close - 1));
        return out;
    }
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return out;
    std::string key = Trim(t.substr(0, eq));
    if (key.empty()) return out;
    std::string value = Trim(t.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    out.kind = LineKind::Pair;
    out.name = std::move(key);
    out.value = std::move(value);
    return out;
}

bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

std::string EncodeValue(const std::string& value) {
    const bool padded = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    return padded || quoted ? "\"" + value + "\"" : value;
}

}  // namespace

IniText::IniText(const std::string& text) {
    // A UTF-8 byte-order mark is no part of the first line, so a header there still reads.
    static const char kBom[] = "\xEF\xBB\xBF";
    size_t start = 0;
    if (text.compare(0, 3, kBom) == 0) {
        m_bom = kBom;
        start = 3;
    }
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        m_lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Lines we write follow the file's own line ends.
    if (!m_lines.empty() && !m_lines.front().empty() && m_lines.front().back() == '\r') m_eol = "\r";
}

bool IniText::Find(const std::string& section, const std::string& key, std::string* value) const {
    bool inSection = false;
    for (const std::string& line : m_lines) {
        ParsedLine p = Parse(line);
        if (p.kind == LineKind::Section) {
            inSection = !p.name.empty() && p.name == section;
        } else if (p.kind == LineKind::Pair && inSection && p.name == key) {
            *value = std::move(p.value);
            return true;
        }
    }
    return false;
}

void IniText::Set(const std::string& section, const std::string& key, const std::string& value) {
    const std::string pair = key + "=" + EncodeValue(value) + m_eol;
    bool inSection = false;
    size_t insertAt = std::string::npos;  // after the last pair (or the header) of the first such section
    bool firstSectionOpen = false;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        ParsedLine p = Parse(m_lines[i]);
        if (p.kind == LineKind::Section) {
            inSection = !p.name.empty() && p.name == section;
            firstSectionOpen = inSection && insertAt == std::string::npos;
            if (firstSectionOpen) insertAt = i + 1;
        } else if (p.kind == LineKind::Pair && inSection) {
            if (p.name == key) {
                m_lines[i] = pair;
                return;
            }
            if (firstSectionOpen) insertAt = i + 1;
        }
    }
    if (insertAt != std::string::npos) {
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), pair);
        return;
    }
    if (!m_lines.empty() && !IsBlankLine(m_lines.back())) m_lines.push_back(m_eol);
    m_lines.push_back("[" + section + "]" + m_eol);
    m_lines.push_back(pair);
}

std::string IniText::ToString() const {
    std::string out = m_bom;
    for (const std::string& line : m_lines) {
        out += line;
        out += '\n';
    }
    return out;
}

bool IniText::IsWritableSection(const std::string& section) {
    return !section.empty() && section == Trim(section) && !HasLineBreakOrNul(section) &&
           section.find_first_of("]=") == std::string::npos;
}

bool IniText::IsWritableKey(const std::string& key) {
    return !key.empty() && key == Trim(key) && !HasLineBreakOrNul(key) &&
           key.find_first_of("]=") == std::string::npos && key[0] != ';' && key[0] != '#' && key[0] != '[';
}

bool IniText::IsWritableValue(const std::string& value) { return !HasLineBreakOrNul(value); }

}  // namespace gorvik
