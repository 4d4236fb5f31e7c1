// What the file store does alike on every system, on top of each system's own RegularFile: whole
// reads, and the names of the temporary files of replacements.
#include "platform/file_store.h"

#include <errno.h>

#include "platform/environment.h"
#include "platform/replacement_name.h"

namespace platform {
namespace files {

namespace {

// A decimal number as TemporaryNameOf writes it (no sign, no leading zero) up to `limit`.
bool ParseNumber(const std::string& text, unsigned long long limit, unsigned long long* value) {
    if (text.empty() || text.size() > 20 || (text[0] == '0' && text.size() > 1)) return false;
    unsigned long long v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > limit) return false;
    }
    *value = v;
    return true;
}

}  // namespace

std::string TemporaryNameOf(const std::string& base, unsigned long pid, unsigned n) {
    return "." + base + ".tmp-" + std::to_string(pid) + "-" + std::to_string(n);
}

bool IsTemporaryNameOf(const std::string& name, const std::string& base, unsigned long* pid) {
    const std::string prefix = "." + base + ".tmp-";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos) return false;
    unsigned long long writer = 0, n = 0;
    if (!ParseNumber(name.substr(prefix.size(), dash - prefix.size()), 0xFFFFFFFFull, &writer) ||
        !ParseNumber(name.substr(dash + 1), 0xFFFFFFFFull, &n))
        return false;
    *pid = static_cast<unsigned long>(writer);
    return true;
}

std::string PathFromEnvironment(const char* variable) {
    std::string value;
    if (!GetEnvironmentValue(variable, &value)) value.clear();
    return value;
}

ReadStatus ReadRegularFile(const std::string& path, std::string* text, int* error, uint64_t sizeLimit) {
    text->clear();
    RegularFile file;
    const ReadStatus status = file.Open(path, error);
    if (status != ReadStatus::Ok) return status;
    const auto tooLarge = [&] {
        text->clear();
        if (error != nullptr) *error = EFBIG;
        return ReadStatus::Failed;
    };
    if (file.Size() > sizeLimit) return tooLarge();
    char buffer[16384];
    for (;;) {
        // One byte beyond the limit at most: enough to tell that the file grew past it.
        const uint64_t room = sizeLimit - static_cast<uint64_t>(text->size());
        const size_t ask = room < sizeof buffer ? static_cast<size_t>(room) + 1 : sizeof buffer;
        const long n = file.Read(buffer, ask, error);
        if (n == 0) return ReadStatus::Ok;
        if (n < 0) return ReadStatus::Failed;
        text->append(buffer, static_cast<size_t>(n));
        if (static_cast<uint64_t>(text->size()) > sizeLimit) return tooLarge();
    }
}

}  // namespace files
}  // namespace platform
