// What the file store does alike on every system, on top of each system's own RegularFile.
#include "platform/file_store.h"

namespace platform {
namespace files {

ReadStatus ReadRegularFile(const std::string& path, std::string* text, int* error) {
    text->clear();
    RegularFile file;
    const ReadStatus status = file.Open(path, error);
    if (status != ReadStatus::Ok) return status;
    char buffer[16384];
    for (;;) {
        const long n = file.Read(buffer, sizeof buffer, error);
        if (n == 0) return ReadStatus::Ok;
        if (n < 0) return ReadStatus::Failed;
        text->append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace files
}  // namespace platform
