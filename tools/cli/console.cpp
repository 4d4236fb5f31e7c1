// Line output shared by the threads of one command; colour decisions.
#include "tools/cli/console.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/terminal.h"
#include "tools/common/printable_text.h"

namespace cli {

namespace {
std::mutex g_outputMutex;  // lines from the reader thread and the main thread never mix
}

Console::Console(FILE* out) : m_out(out) {
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    // An empty NO_COLOR counts as unset, and a missing TERM does not turn colour off.
    m_colour = platform::IsTerminal(out) && (noColour == nullptr || *noColour == '\0') &&
               !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

std::string Console::Paint(const std::string& text, Colour colour) const {
    if (!m_colour || colour == Colour::None) return text;
    const char* code = "";
    switch (colour) {
        case Colour::Green: code = "32"; break;
        case Colour::Yellow: code = "33"; break;
        case Colour::Red: code = "31"; break;
        case Colour::Cyan: code = "36"; break;
        case Colour::Dim: code = "2"; break;
        case Colour::Bold: code = "1"; break;
        case Colour::None: break;
    }
    // Green "ok" becomes ESC[32mok followed by ESC[0m. The reset ends every attribute, so painting
    // a text inside an already painted one would cut the outer colour short.
    return std::string("\033[") + code + "m" + text + "\033[0m";
}

bool Console::Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    platform::WriteText(m_out, text + "\n");
    return fflush(m_out) == 0 && !ferror(m_out);
}

void Error(const std::string& command, const std::string& message) {
    // Messages quote file names and text from files: no control character of theirs reaches
    // the terminal, whatever a caller forgot to escape (a message has no colour of its own).
    const std::string text = printable::Lines(message);
    std::lock_guard<std::mutex> lock(g_outputMutex);
    platform::WriteText(stderr, (command.empty() ? "tovarra: " : "tovarra " + command + ": ") + text + "\n");
    fflush(stderr);
}

std::string Format(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    // The measuring pass uses up its argument list, so it works on the copy and leaves ap for the
    // writing pass.
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte is for the terminator, which lands on the string's own closing null. Empty
    // output or a formatting error gives an empty string.
    if (n > 0) vsnprintf(&s[0], s.size() + 1, format, ap);
    va_end(ap);
    return s;
}

}  // namespace cli
