// Catches the module's debug lines for a scope: the channels asked for are on and every line goes
// to this capture; after it all channels are off and no sink is set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/debug_channels.h"

class DebugCapture {
public:
    explicit DebugCapture(uint32_t channels = drivers::kAllDebugChannels) {
        {
            std::lock_guard<std::mutex> lock(Mutex());
            Kept().clear();
        }
        drivers::SetDebugSink(&Keep);
        drivers::SetDebugChannels(channels);
    }
    ~DebugCapture() {
        drivers::SetDebugChannels(0);
        drivers::SetDebugSink(nullptr);
    }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // The lines caught so far, each without its line feed.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Kept();
    }
    // Waits (bounded) until a line starting with `start` has come.
    bool WaitForLineStarting(const std::string& start, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(Mutex());
        return Changed().wait_for(lock, timeout, [&] {
            for (const std::string& line : Kept())
                if (line.compare(0, start.size(), start) == 0) return true;
            return false;
        });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(Mutex());
        Kept().clear();
    }

private:
    static void Keep(const char* line, size_t size) {
        {
            std::lock_guard<std::mutex> lock(Mutex());
            // Every line the sink is given is one whole line ending in a line feed.
            const bool whole = size != 0 && line[size - 1] == '\n';
            Kept().emplace_back(line, whole ? size - 1 : size);
            if (!whole) Kept().back() += " <no line feed>";
        }
        Changed().notify_all();
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::condition_variable& Changed() {
        static std::condition_variable changed;
        return changed;
    }
    static std::vector<std::string>& Kept() {
        static std::vector<std::string> lines;
        return lines;
    }
};
