// Reading key files through the receiver's reader, and the shapes in which codes are shown.
#include "tools/cli/bindings.h"

#include <cerrno>

#include "keymap/key_file_reader.h"
#include "keymap/key_vocabulary.h"
#include "platform/file_store.h"
#include "tools/cli/console.h"
#include "tools/common/printable_text.h"

namespace cli {

namespace {

// Gathers the reader's events into a KeyFileContents it does not own, so the target must outlive
// the collector.
class BindingCollector : public keymap::KeyFileEvents {
public:
    explicit BindingCollector(KeyFileContents* out) : m_out(out) {}
    void OnEntry(const std::string& name, uint32_t low, uint32_t high, uint32_t code, unsigned line) override {
        // Code 0 means the entry binds no key. Dropping it leaves its raw code free for a later
        // entry that does.
        if (code == 0) return;
        // emplace leaves an existing entry alone, which is what makes the first binding win;
        // assigning through operator[] would let the last one win.
        m_out->bindings.emplace(RawCode(low, high), KeyBinding{name, code, line});
    }
    // Bindings collected before the stop stay in place beside the reason.
    void OnStop(const std::string& name, unsigned line, const std::string& reason) override {
        m_out->stopped = true;
        m_out->stopLine = line;
        m_out->stopName = name;
        m_out->stopReason = PrintableReason(reason);
    }

private:
    KeyFileContents* m_out;
};

}  // namespace

bool CanRead(const std::string& path, std::string* error) {
    // Opened without waiting, so that a pipe nobody writes to does not hang.
    platform::files::RegularFile file;
    int err = 0;
    switch (file.Open(path, &err)) {
        case platform::files::ReadStatus::Ok: return true;
        case platform::files::ReadStatus::NotRegular:
            *error = err == EISDIR ? "is a directory"
                                   : "is not a regular file (the receiver reads key files only from regular files)";
            return false;
        default: *error = platform::files::ErrorText(err); return false;
    }
}

bool ReadBindings(const std::string& path, KeyFileContents* out, std::string* error) {
    *out = KeyFileContents();
    // Tried first for its more exact reasons; *out is already emptied, so a failure here leaves no
    // old bindings.
    if (!CanRead(path, error)) return false;
    BindingCollector collector(out);
    std::string why;
    if (!keymap::ReadKeyFile(path.c_str(), collector, &why)) {
        *error = why.empty() ? "cannot be read" : why;
        return false;
    }
    // True can still come with out->stopped set, so callers must look at both.
    return true;
}

std::string FormatRawCode(uint64_t raw) {
    // 0x0000BC9A78563412 shifts to 0 and gets twelve digits; 0x0001000000000000 shifts to 1 and
    // gets sixteen.
    if (raw >> 48 == 0) return Format("0x%012llX", static_cast<unsigned long long>(raw));
    return Format("0x%016llX", static_cast<unsigned long long>(raw));
}

std::string KeyFileNumbers(uint64_t raw) {
    // The low half goes first. %04X is only a minimum width: 0x0001000000000000 gives "00000000
    // 10000".
    return Format("%08X %04X", static_cast<unsigned>(raw & 0xFFFFFFFFu), static_cast<unsigned>(raw >> 32));
}

std::string KeyLabel(uint32_t code) {
    const char* name = keymap::KeyNameFromCode(code);
    if (name == nullptr) return Format("0x%X", code);
    return Format("%s (0x%X)", name, code);
}

// Rewording precedes escaping because it matches the reader's exact text.
std::string PrintableReason(const std::string& reason) { return printable::Token(ReadableStopReason(reason)); }

std::string ReadableStopReason(const std::string& reason) {
    const std::string kEnd = "the file ends before it";
    // The size test below must precede the subtraction, which would wrap for a shorter reason.
    const size_t at = reason.find(" (line ");
    if (at == std::string::npos || reason.size() < kEnd.size() ||
        reason.compare(reason.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
        return reason;
    return "the file ends before its " + reason.substr(0, at);
}

std::string Printable(const std::string& token) { return printable::Token(token, kMaxShownToken); }

std::string PrintableText(const std::string& text) { return printable::Text(text); }

}  // namespace cli
