// Whether an output or input stream is a terminal (a console window on Windows), where colour
// and prompts make sense, and writing text there so that every character shows.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// False for a null stream, a file, a pipe or /dev/null.
bool IsTerminal(std::FILE* stream);

// Writes UTF-8 text (a file name, a message naming one) to the stream; false when it failed. To a
// Windows console it goes as UTF-16, so characters outside the console's code page still show;
// anywhere else the bytes go as they are.
bool WriteText(std::FILE* stream, const std::string& text);

}  // namespace platform
