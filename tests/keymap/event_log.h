// A key-file visitor that writes what it is told as one text line per event, for comparisons.
#pragma once

#include <cstdio>
#include <string>

#include "keymap/key_file_reader.h"

class EventLog final : public keymap::KeyFileEvents {
public:
    void OnEntry(const std::string& name, uint32_t low, uint32_t high, uint32_t code, unsigned line) override {
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, " %X %X -> %X", low, high, code);
        text += std::to_string(line) + ": entry " + name + numbers + "\n";
    }
    void OnSkippedLine(const std::string& firstToken, unsigned line) override {
        text += std::to_string(line) + ": skip " + firstToken + "\n";
    }
    void OnStop(const std::string& name, unsigned line, const std::string& reason) override {
        text += std::to_string(line) + ": stop " + name + ": " + reason + "\n";
    }

    std::string text;
};
