// The trace facility: off unless TOVARRA_TRACE is set (read on every call). "stderr" sends the
// lines to standard error; any other value names a file they are appended to: an absolute name
// only (a relative one would put the lines in whatever folder the host runs in), and never
// through a link that may not be trusted, as for the settings.
//
// Each text is formatted completely first and then appended with one write, so lines from
// several threads or processes never interleave.
#include "hostlibs/dravix/dravix.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/debug_output.h"
#include "platform/file_store.h"

namespace {

// Where the lines go: "stderr", or a file (any absolute name, on Windows too); empty for no
// tracing.
std::string TraceTarget() {
    const std::string target = platform::files::PathFromEnvironment("TOVARRA_TRACE");
    if (target == "stderr" || platform::files::IsAbsolutePath(target)) return target;
    return std::string();
}

}  // namespace

bool DX_IsTraceEnabled() { return !TraceTarget().empty(); }

void DX_TRACE(const char* format, ...) {
    const std::string target = TraceTarget();
    if (target.empty() || format == nullptr) return;

    char stackBuffer[512];
    std::unique_ptr<char[]> heapBuffer;
    char* text = stackBuffer;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
    va_end(args);
    // One spare byte for a line feed added to a text that lacks one: every call is one line.
    if (length >= 0 && static_cast<size_t>(length) + 1 >= sizeof stackBuffer) {
        heapBuffer.reset(new (std::nothrow) char[static_cast<size_t>(length) + 2]);
        if (heapBuffer != nullptr) {
            text = heapBuffer.get();
            length = std::vsnprintf(text, static_cast<size_t>(length) + 1, format, again);
        } else {
            length = static_cast<int>(sizeof stackBuffer) - 2;  // the truncated text is what we have
        }
    }
    va_end(again);
    if (length <= 0) return;
    size_t size = static_cast<size_t>(length);
    if (text[size - 1] != '\n') {
        text[size++] = '\n';
        text[size] = '\0';  // the buffer has room for both
    }

    // A debugger watching the program sees every line too (where the system has one).
    platform::WriteDebugOutput(text);
    // Tracing never fails its caller: a line that cannot be written is lost.
    if (target == "stderr")
        platform::files::WriteStandardError(text, size);
    else
        platform::files::AppendToFile(target, text, size);
}
