// An INI text held as its lines, so that one value can be read or replaced while every other
// line (other sections and keys, comments, lines it cannot parse) stays exactly as it was.
#pragma once

#include <string>
#include <vector>

namespace gorvik {

class IniText {
public:
    explicit IniText(const std::string& text);

    // The value of the first such key in the first such section; false when there is none.
    bool Find(const std::string& section, const std::string& key, std::string* value) const;
    // Replaces the first such key's value, or adds the key (and the section) when missing.
    void Set(const std::string& section, const std::string& key, const std::string& value);
    std::string ToString() const;

    // Whether a name (section or key) or a value can be written so that it reads back the same.
    static bool IsWritableSection(const std::string& section);
    static bool IsWritableKey(const std::string& key);
    static bool IsWritableValue(const std::string& value);

private:
    std::vector<std::string> m_lines;  // without their '\n'
    std::string m_eol;                 // "\r" in a file with CRLF line ends
    std::string m_bom;                 // a leading UTF-8 byte-order mark, written back as it was
};

}  // namespace gorvik
