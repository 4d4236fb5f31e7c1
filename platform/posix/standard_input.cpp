// Standard input on POSIX: descriptor 0.
#include "platform/standard_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool StandardInputCanEndLater() {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0) return false;
    return isatty(STDIN_FILENO) == 1 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

InputRead ReadStandardInput(void* buffer, size_t size, size_t* got, int* error) {
    *got = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, size);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return InputRead::Data;
        }
        if (n == 0) return InputRead::End;
        if (errno == EINTR) continue;
        // A descriptor another program made non-blocking, whose data someone else took.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return InputRead::Empty;
        if (error != nullptr) *error = errno;
        return InputRead::Failed;
    }
}

}  // namespace platform
