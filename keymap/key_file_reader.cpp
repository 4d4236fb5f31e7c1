// The key-file tokeniser over a chunked byte source (a file read a chunk at a time, or memory).
#include "keymap/key_file_reader.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "keymap/key_vocabulary.h"
#include "platform/file_store.h"

namespace keymap {

namespace {

// The characters a stream passes over: space, tab, LF, VT, FF, CR.
inline bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// HexValue of every byte, looked up without a branch.
struct HexTable {
    signed char values[256];
};

constexpr HexTable MakeHexTable() {
    HexTable table{};
    for (int c = 0; c < 256; ++c) table.values[c] = static_cast<signed char>(HexValue(c));
    return table;
}

constexpr HexTable kHexTable = MakeHexTable();

inline int HexDigit(int c) { return kHexTable.values[c & 0xFF]; }

// How much of an unreadable number a stop reason shows; one more byte is kept to tell that the
// text went on.
constexpr size_t kMaxShown = 32;

enum class NumberResult { Read, End, NoDigit, TooLarge };

class KeyFileScanner {
public:
    // Over memory: the whole text is the one chunk.
    explicit KeyFileScanner(std::string_view text) : m_cur(text.data()), m_end(text.data() + text.size()) {}
    // Over a stream or a regular file, read chunkSize bytes at a time into a buffer of its own.
    KeyFileScanner(std::FILE* file, size_t chunkSize)
        : m_file(file), m_capacity(chunkSize == 0 ? 1 : chunkSize), m_buffer(new char[m_capacity]) {}
    KeyFileScanner(platform::files::RegularFile* regular, size_t chunkSize)
        : m_regular(regular), m_capacity(chunkSize == 0 ? 1 : chunkSize), m_buffer(new char[m_capacity]) {}

    void Run(KeyFileEvents& events);
    bool Failed() const { return m_readErrno != 0; }
    int ReadErrno() const { return m_readErrno; }

private:
    // The next byte, or -1 at the end of the input.
    int Peek() {
        if (m_cur == m_end && !Refill()) return -1;
        return static_cast<unsigned char>(*m_cur);
    }
    // Consumes the byte Peek returned (never a line feed: callers count those themselves).
    void Advance() { ++m_cur; }
    bool Refill();

    void SkipWhitespace();
    bool ReadToken(std::string& token, bool& cut, unsigned& line);
    void SkipLine();
    bool ReadWholeNumber(uint32_t& value);
    NumberResult ReadNumber(uint32_t& value, std::string& shown);
    void AppendRestOfToken(std::string& shown);

    std::FILE* m_file = nullptr;
    platform::files::RegularFile* m_regular = nullptr;
    size_t m_capacity = 0;
    std::unique_ptr<char[]> m_buffer;
    const char* m_cur = nullptr;
    const char* m_end = nullptr;
    bool m_atEnd = false;
    int m_readErrno = 0;
    unsigned m_line = 1;
};

bool KeyFileScanner::Refill() {
    if ((m_file == nullptr && m_regular == nullptr) || m_atEnd) return false;
    size_t n = 0;
    if (m_regular != nullptr) {
        int error = 0;
        const long got = m_regular->Read(m_buffer.get(), m_capacity, &error);
        if (got < 0) m_readErrno = error != 0 ? error : EIO;
        n = got > 0 ? static_cast<size_t>(got) : 0;
    } else {
        n = std::fread(m_buffer.get(), 1, m_capacity, m_file);
        if (n == 0 && std::ferror(m_file)) m_readErrno = errno != 0 ? errno : EIO;
    }
    if (n == 0) {
        m_atEnd = true;
        return false;
    }
    m_cur = m_buffer.get();
    m_end = m_cur + n;
    return true;
}

void KeyFileScanner::SkipWhitespace() {
    for (;;) {
        const char* p = m_cur;
        const char* const end = m_end;
        unsigned line = m_line;
        for (; p != end && IsSpace(static_cast<unsigned char>(*p)); ++p) line += *p == '\n';
        m_cur = p;
        m_line = line;
        if (p != end || !Refill()) return;
    }
}

bool KeyFileScanner::ReadToken(std::string& token, bool& cut, unsigned& line) {
    SkipWhitespace();
    if (Peek() < 0) return false;
    line = m_line;
    token.clear();
    cut = false;
    for (;;) {
        const char* p = m_cur;
        while (p != m_end && !IsSpace(static_cast<unsigned char>(*p))) ++p;
        const size_t room = kMaxTokenCopy - token.size();
        const size_t n = static_cast<size_t>(p - m_cur);
        if (n > room) cut = true;
        token.append(m_cur, n < room ? n : room);
        m_cur = p;
        if (p != m_end || !Refill()) return true;
    }
}

void KeyFileScanner::SkipLine() {
    for (;;) {
        const void* nl = std::memchr(m_cur, '\n', static_cast<size_t>(m_end - m_cur));
        if (nl != nullptr) {
            m_cur = static_cast<const char*>(nl) + 1;
            ++m_line;
            return;
        }
        m_cur = m_end;
        if (!Refill()) return;
    }
}

// A number that ends within the chunk (the byte after it is there too) and can be read, read
// without copying it: false leaves the position as it was, for ReadNumber to read it byte by
// byte (it may go on in the next chunk, or its text is needed for a stop reason).
bool KeyFileScanner::ReadWholeNumber(uint32_t& value) {
    const char* p = m_cur;
    const char* const end = m_end;
    bool digit = false;
    if (p != end && *p == '0') {
        ++p;
        digit = true;
        if (p != end && (*p == 'x' || *p == 'X')) {
            ++p;
            digit = false;
        }
    }
    uint64_t v = 0;
    for (int d; p != end && (d = HexDigit(static_cast<unsigned char>(*p))) >= 0; ++p) {
        digit = true;
        if (v <= 0xFFFFFFFFu) v = v * 16 + static_cast<unsigned>(d);
    }
    if (p == end || !digit || v > 0xFFFFFFFFu) return false;
    value = static_cast<uint32_t>(v);
    m_cur = p;
    return true;
}

NumberResult KeyFileScanner::ReadNumber(uint32_t& value, std::string& shown) {
    SkipWhitespace();
    if (ReadWholeNumber(value)) return NumberResult::Read;
    int c = Peek();
    if (c < 0) return NumberResult::End;
    shown.clear();
    // A leading 0 is a digit by itself; 0x or 0X right after it is the prefix, and then at least
    // one digit must follow.
    bool digit = false;
    if (c == '0') {
        Advance();
        shown.push_back('0');
        digit = true;
        c = Peek();
        if (c == 'x' || c == 'X') {
            Advance();
            shown.push_back(static_cast<char>(c));
            digit = false;
            c = Peek();
        }
    }
    uint64_t v = 0;
    bool tooLarge = false;
    for (int d; c >= 0 && (d = HexDigit(c)) >= 0; c = Peek()) {
        digit = true;
        if (!tooLarge) {
            v = v * 16 + static_cast<unsigned>(d);
            tooLarge = v > 0xFFFFFFFFu;
        }
        if (shown.size() <= kMaxShown) shown.push_back(static_cast<char>(c));
        Advance();
    }
    if (!digit) {
        AppendRestOfToken(shown);
        return NumberResult::NoDigit;
    }
    if (tooLarge) return NumberResult::TooLarge;
    value = static_cast<uint32_t>(v);
    return NumberResult::Read;
}

// For a stop reason: what stands where a number was expected, up to the next whitespace.
void KeyFileScanner::AppendRestOfToken(std::string& shown) {
    for (int c = Peek(); c >= 0 && !IsSpace(static_cast<unsigned char>(c)) && shown.size() <= kMaxShown; c = Peek()) {
        shown.push_back(static_cast<char>(c));
        Advance();
    }
}

std::string StopReason(const char* which, unsigned line, NumberResult result, const std::string& shown) {
    std::string reason = std::string(which) + " (line " + std::to_string(line) + "): ";
    const std::string text = shown.size() > kMaxShown ? shown.substr(0, kMaxShown) + "..." : shown;
    switch (result) {
        case NumberResult::End: reason += "the file ends before it"; break;
        case NumberResult::NoDigit: reason += "\"" + text + "\" is not a hexadecimal number"; break;
        case NumberResult::TooLarge: reason += text + " is above FFFFFFFF"; break;
        case NumberResult::Read: break;
    }
    return reason;
}

void KeyFileScanner::Run(KeyFileEvents& events) {
    std::string token;
    token.reserve(kMaxTokenCopy);
    std::string shown;
    bool cut = false;
    unsigned line = 0;
    while (ReadToken(token, cut, line)) {
        if (token[0] != 'I') {
            events.OnSkippedLine(token, line);
            SkipLine();
            continue;
        }
        uint32_t half[2] = {0, 0};
        static const char* const kWhich[2] = {"low half", "high half"};
        bool read = true;
        for (int i = 0; i < 2 && read; ++i) {
            const NumberResult r = ReadNumber(half[i], shown);
            if (r != NumberResult::Read) {
                // The line of the failure: where the unreadable text stood, or the last line.
                events.OnStop(token, line, StopReason(kWhich[i], m_line, r, shown));
                read = false;
            }
        }
        if (!read) return;
        const uint32_t code = cut ? 0 : KeyCodeFromName(std::string_view(token));
        events.OnEntry(token, half[0], half[1], code, line);
    }
}

}  // namespace

bool ReadKeyStream(std::FILE* file, KeyFileEvents& events, std::string* error, size_t chunkSize) {
    KeyFileScanner scanner(file, chunkSize);
    scanner.Run(events);
    if (scanner.Failed()) {
        if (error != nullptr) *error = std::strerror(scanner.ReadErrno());
        return false;
    }
    return true;
}

bool ReadKeyFile(const char* path, KeyFileEvents& events, std::string* error) {
    if (path == nullptr || *path == '\0') {
        if (error != nullptr) *error = std::strerror(ENOENT);
        return false;
    }
    // Only a regular file is read: a pipe or a device (a FIFO nobody writes to, /dev/zero) could
    // block or never end. It is opened without waiting and examined as opened.
    platform::files::RegularFile file;
    int openError = 0;
    switch (file.Open(path, &openError)) {
        case platform::files::ReadStatus::Ok: break;
        case platform::files::ReadStatus::NotRegular:
            if (error != nullptr) *error = openError == EISDIR ? std::strerror(EISDIR) : "not a regular file";
            return false;
        default:
            if (error != nullptr) *error = std::strerror(openError);
            return false;
    }
    KeyFileScanner scanner(&file, kKeyFileChunkSize);
    scanner.Run(events);
    if (scanner.Failed()) {
        if (error != nullptr) *error = std::strerror(scanner.ReadErrno());
        return false;
    }
    return true;
}

void ReadKeyText(std::string_view text, KeyFileEvents& events) {
    KeyFileScanner scanner(text);
    scanner.Run(events);
}

}  // namespace keymap
