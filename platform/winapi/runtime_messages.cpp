// The program name the runtime's messages begin with, and writing them.
#include "platform/winapi/runtime_messages.h"

#include <cstdio>
#include <mutex>

#include "tovarra/wintypes.h"

namespace platform {

namespace {

std::mutex g_nameMutex;

std::string& ProgramName() {
    static std::string name = "tovarra";
    return name;
}

}  // namespace

void RuntimeMessage(const std::string& text) {
    std::string line;
    {
        std::lock_guard<std::mutex> guard(g_nameMutex);
        line = ProgramName();
    }
    line += ": " + text + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace platform

void TovarraSetProgramName(const char* name) {
    std::lock_guard<std::mutex> guard(platform::g_nameMutex);
    platform::ProgramName() = name != nullptr && name[0] != '\0' ? name : "tovarra";
}
