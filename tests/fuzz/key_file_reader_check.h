// Cross-checks the key-file reader on one input: the reader over memory, the reader over a file
// read in small chunks, and a reference reading of the same text with std::istream, which reads
// tokens and hexadecimal numbers the way the key-file format is defined, must all agree.
// Shared by the fuzz target and the regression test that replays kept inputs.
#pragma once

#include <stdio.h>
#include <cstdint>

#include <cstdio>
#include <limits>
#include <sstream>
#include <string>

#include "keymap/key_file_reader.h"
#include "keymap/key_vocabulary.h"
#ifdef _WIN32
#include "tests/support/temp_env.h"
#endif

namespace keyfilecheck {

// Entries as "name low high code", and "stop name" where reading ended early.
class Summary final : public keymap::KeyFileEvents {
public:
    void OnEntry(const std::string& name, uint32_t low, uint32_t high, uint32_t code, unsigned line) override {
        Entry(name, low, high, code);
        lines += std::to_string(line) + " ";
    }
    void OnSkippedLine(const std::string& firstToken, unsigned line) override {
        lines += "s" + std::to_string(line) + ":" + firstToken.substr(0, 1) + " ";
    }
    void OnStop(const std::string& name, unsigned line, const std::string& reason) override {
        Stop(name);
        lines += "x" + std::to_string(line) + ":" + reason + " ";
    }
    void Entry(const std::string& name, uint32_t low, uint32_t high, uint32_t code) {
        char numbers[48];
        std::snprintf(numbers, sizeof numbers, " %X %X %X\n", low, high, code);
        text += name + numbers;
    }
    void Stop(const std::string& name) { text += "stop " + name + "\n"; }

    std::string text;   // what binds, in order
    std::string lines;  // where things happened (compared between the reader's own two ways)
};

// The reference: tokens with >>, numbers with >> std::hex into a wide unsigned type.
inline Summary ReferenceReading(const std::string& input) {
    Summary out;
    std::istringstream in(input);
    std::string token;
    while (in >> token) {
        if (token[0] != 'I') {
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            continue;
        }
        unsigned long long half[2] = {0, 0};
        bool read = true;
        for (int i = 0; i < 2 && read; ++i) {
            in >> std::ws;
            const int c = in.peek();
            // A stream would take a sign; a raw code has none.
            if (c == '+' || c == '-')
                read = false;
            else if (!(in >> std::hex >> half[i]) || half[i] > 0xFFFFFFFFull)
                read = false;
        }
        const std::string name = token.substr(0, keymap::kMaxTokenCopy);
        if (!read) {
            out.Stop(name);
            break;
        }
        out.Entry(name, static_cast<uint32_t>(half[0]), static_cast<uint32_t>(half[1]), keymap::KeyCodeFromName(token));
    }
    return out;
}

// Empty when all readings agree, else what differed.
inline std::string Check(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Summary fromText;
    keymap::ReadKeyText(input, fromText);

    const Summary reference = ReferenceReading(input);
    if (reference.text != fromText.text)
        return "reader and reference differ:\n--- reader\n" + fromText.text + "--- reference\n" + reference.text;

    if (size > 0) {
#ifdef _WIN32
        std::FILE* f = TemporaryFile();  // the C runtime reads no memory as a stream
        if (f == nullptr) return "no temporary file";
        std::fwrite(data, 1, size, f);
        std::rewind(f);
#else
        std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (f == nullptr) return "fmemopen failed";
#endif
        Summary fromStream;
        std::string error;
        const bool ok = keymap::ReadKeyStream(f, fromStream, &error, 1 + size % 11);
        std::fclose(f);
        if (!ok) return "stream read failed: " + error;
        if (fromStream.text != fromText.text || fromStream.lines != fromText.lines)
            return "memory and chunked readings differ:\n--- memory\n" + fromText.text + fromText.lines +
                   "\n--- chunked\n" + fromStream.text + fromStream.lines + "\n";
    }
    return {};
}

}  // namespace keyfilecheck
