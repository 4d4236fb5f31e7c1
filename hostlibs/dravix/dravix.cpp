// The trace facility: off unless TOVARRA_TRACE is set (read on every call). "stderr" sends the
// lines to standard error; any other value names a file they are appended to.
//
// Each text is formatted completely first and then handed to one write() on a descriptor opened
// with O_APPEND, so lines from several threads or processes never interleave.
#include "hostlibs/dravix/dravix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char* TraceTarget() {
    const char* target = getenv("TOVARRA_TRACE");
    return target != nullptr && target[0] != '\0' ? target : nullptr;
}

void WriteText(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, text, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // tracing never fails its caller
        }
        text += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

bool DX_IsTraceEnabled() { return TraceTarget() != nullptr; }

void DX_TRACE(const char* format, ...) {
    const char* target = TraceTarget();
    if (target == nullptr || format == nullptr) return;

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
    if (text[size - 1] != '\n') text[size++] = '\n';

    if (std::strcmp(target, "stderr") == 0) {
        WriteText(STDERR_FILENO, text, size);
        return;
    }
    const int fd = open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    WriteText(fd, text, size);
    close(fd);
}
