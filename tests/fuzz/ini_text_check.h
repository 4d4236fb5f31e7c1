// Properties every INI text must keep under reading and editing, shared by the fuzz target and
// the regression test: the text reads back as it was, a value written reads back, and a write
// keeps every other line in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostlibs/gorvik/ini_text.h"

namespace inicheck {

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Empty when all is well, else what went wrong.
inline std::string Check(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Every line comes back ended by a line feed; a leading byte-order mark comes back as it was,
    // also when nothing follows it.
    const bool onlyMark = text == "\xEF\xBB\xBF";
    const std::string expected = text.empty() || onlyMark || text.back() == '\n' ? text : text + "\n";
    if (gorvik::IniText(text).ToString() != expected) return "an untouched text did not read back as it was";

    // Names and a value taken from the input itself, so the fuzzer reaches matching lines.
    const std::vector<std::string> lines = Lines(text);
    std::vector<std::string> sections{"Remote Control"}, keys{"Input Driver"};
    std::string value = lines.empty() ? std::string("v") : lines.front();
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (line.size() > 2 && line.front() == '[' && line.back() == ']')
            sections.push_back(line.substr(1, line.size() - 2));
        if (eq != std::string::npos) keys.push_back(line.substr(0, eq));
    }
    if (!gorvik::IniText::IsWritableValue(value)) value = "v";
    for (const std::string& section : sections) {
        if (!gorvik::IniText::IsWritableSection(section)) continue;
        for (const std::string& key : keys) {
            if (!gorvik::IniText::IsWritableKey(key)) continue;
            gorvik::IniText ini(text);
            ini.Set(section, key, value);
            const std::string written = ini.ToString();
            std::string read;
            if (!gorvik::IniText(written).Find(section, key, &read) || read != value)
                return "a written value did not read back: [" + section + "] " + key;
            // Either one line was replaced, or up to three (blank, header, key) were inserted in
            // one place; every other line is still there, in order.
            // The byte-order mark stays in front and is no part of any line.
            const std::string mark = "\xEF\xBB\xBF";
            const bool marked = expected.compare(0, 3, mark) == 0;
            if (marked != (written.compare(0, 3, mark) == 0)) return "a write dropped or added the byte-order mark";
            const std::vector<std::string> before = Lines(marked ? expected.substr(3) : expected),
                                           after = Lines(marked ? written.substr(3) : written);
            if (after.size() < before.size() || after.size() > before.size() + 3)
                return "a write removed lines or added more than a key and its section";
            size_t prefix = 0;
            while (prefix < before.size() && before[prefix] == after[prefix]) ++prefix;
            size_t suffix = 0;
            while (suffix < before.size() - prefix &&
                   before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
                ++suffix;
            const size_t changed = before.size() - prefix - suffix;
            if (after.size() == before.size() ? changed > 1 : changed != 0)
                return "a write changed other lines: [" + section + "] " + key;
            gorvik::IniText again(written);
            again.Set(section, key, value);
            if (again.ToString() != written) return "writing the same value twice changed the text";
        }
    }
    return std::string();
}

}  // namespace inicheck
