// `tovarra check FILE`: what a key file binds, line by line, read by the receiver's own reader.
#include "tools/cli/check.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "keymap/key_file_reader.h"
#include "keymap/key_vocabulary.h"
#include "platform/file_store.h"
#include "tools/cli/bindings.h"
#include "tools/cli/command.h"
#include "tools/cli/key_synonyms.h"

namespace cli {

namespace {

// Turns the events of the receiver's key-file reader into a report for the user. CheckKeyFile
// first makes sure the file can be read, then hands a CheckReport to ReadKeyFile, which calls it
// back for entries, skipped lines and an early stop. Each callback prints its line at once and
// updates the counters, so Finish must come last: it turns the counters into the summary and the
// exit status. The small text helpers guess which key name a misspelt word was meant to be.
std::string Upper(const std::string& s) {
    std::string u = s;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 can be.
    for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// A string shorter than the prefix compares unequal, so "IR" does not start with "IRVK_".
bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The vocabulary name this token was probably meant to be, when it differs only in case.
std::string CaseInsensitiveMatch(const std::string& token) {
    const std::string u = Upper(token);
    if (!StartsWith(u, "IRVK_") || u == token) return std::string();
    const uint32_t code = keymap::KeyCodeFromName(u.c_str());
    if (code == 0 && u != "IRVK_UNKNOWN") return std::string();
    return u;
}

// A name with case and underscores left out: "Volume_Up" is "VOLUMEUP".
std::string Folded(const std::string& s) {
    std::string f;
    for (char c : s)
        if (c != '_') f += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return f;
}

// How many single-byte insertions, deletions or replacements turn one text into the other.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The IRVK names a key name that is none was probably meant to be, given folded ("IRVKVOLUMEUP"):
// the one equal to it when case and underscores are left out, else those nearest to it within
// one slip (two for names of more than three letters after IRVK). Empty when none is that near.
std::vector<std::string> NearKeyNames(const std::string& folded) {
    if (!StartsWith(folded, "IRVK") || folded.size() > keymap::kLongestKeyName + 8) return {};
    const size_t reach = folded.size() - 4 <= 3 ? 1 : 2;
    std::vector<std::string> nearest;
    size_t best = reach + 1;
    for (size_t i = 0; i < keymap::IrvkCount(); ++i) {
        if (keymap::IrvkCode(i) == 0) continue;  // IRVK_UNKNOWN binds nothing: never the one meant
        const size_t d = EditDistance(folded, Folded(keymap::IrvkName(i)));
        if (d > reach) continue;
        if (d < best) {
            best = d;
            nearest.clear();
        }
        if (d == best) nearest.push_back(keymap::IrvkName(i));
    }
    if (best == 0) nearest.resize(1);
    return nearest;
}

// " (did you mean IRVK_VOLUMEUP?)", or "" when no name is near.
std::string DidYouMean(const std::vector<std::string>& names) {
    if (names.empty()) return std::string();
    const size_t shown = std::min<size_t>(names.size(), 3);
    std::string text = " (did you mean " + names[0];
    for (size_t i = 1; i < shown; ++i) text += (i + 1 == shown ? " or " : ", ") + names[i];
    return text + "?)";
}

// The names a key name that is none was probably meant to be: the key it equals when case and
// underscores are left out, else the key a synonym or short form names (IRVK_VOLUP, IRVK_POWER,
// IRVK_CHUP), else those nearest in spelling.
std::vector<std::string> SuggestedKeyNames(const std::string& token) {
    const std::string folded = Folded(token);
    std::vector<std::string> near = NearKeyNames(folded);
    if (near.size() == 1 && Folded(near[0]) == folded) return near;
    if (StartsWith(folded, "IRVK")) {
        const std::string synonym = IrvkSynonym(token);
        if (!synonym.empty()) return {synonym};
    }
    return near;
}

// Whether a token is a number as the reader reads one: an optional 0x, then hexadecimal digits.
bool IsHexNumber(const std::string& token) {
    size_t at = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') ? 2 : 0;
    if (at == token.size()) return false;
    for (; at < token.size(); ++at)
        if (!std::isxdigit(static_cast<unsigned char>(token[at]))) return false;
    return true;
}

// Where a key name of another tool's style ("KEY_PLAY", "BTN_LEFT") begins its own part; 0 when
// the token is not one.
size_t OtherToolsPrefix(const std::string& upper) {
    for (const char* prefix : {"KEY_", "BTN_"})
        if (StartsWith(upper, prefix) && upper.size() > 4) return 4;
    return 0;
}

// The hint for a name written as "IRVK_PLAY=7": the name ends at the first blank.
std::string EqualsHint(const std::string& name) {
    const size_t at = name.find('=');
    if (at == std::string::npos) return std::string();
    return " (a name ends at the first blank: write " + Printable(name.substr(0, at)) +
           ", a blank, then its two numbers, without '=')";
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The first word of a file's first line when the file begins with a UTF-8 byte-order mark
// ("" when that line has none); false when the file does not begin with the mark.
bool FirstWordAfterByteOrderMark(const std::string& path, std::string* word) {
    platform::files::RegularFile file;
    if (file.Open(path) != platform::files::ReadStatus::Ok) return false;
    char buffer[4096];
    const long got = file.Read(buffer, sizeof buffer);
    if (got < 3) return false;
    const std::string head(buffer, static_cast<size_t>(got));
    if (head.compare(0, 3, kByteOrderMark) != 0) return false;
    size_t b = 3;
    while (b < head.size() &&
           (head[b] == ' ' || head[b] == '\t' || head[b] == '\v' || head[b] == '\f' || head[b] == '\r'))
        ++b;
    size_t e = b;
    while (e < head.size() && !std::isspace(static_cast<unsigned char>(head[e]))) ++e;
    *word = head.substr(b, e - b);
    return true;
}

// The first bytes of a file, up to `size`; empty when it cannot be read.
std::string Head(const std::string& path, size_t size) {
    platform::files::RegularFile file;
    if (file.Open(path) != platform::files::ReadStatus::Ok) return std::string();
    std::string head(size, '\0');
    const long got = file.Read(&head[0], size);
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return head;
}

// "little-endian, with a byte-order mark" when the text is UTF-16 (as Windows' editors save
// "Unicode" text), else "". Without a mark, text whose every other byte is almost always zero
// is taken for UTF-16: no key file in ASCII or UTF-8 holds zero bytes.
std::string Utf16Form(const std::string& head) {
    if (head.size() >= 2) {
        if (head[0] == '\xFF' && head[1] == '\xFE') return "little-endian, with a byte-order mark";
        if (head[0] == '\xFE' && head[1] == '\xFF') return "big-endian, with a byte-order mark";
    }
    const size_t pairs = head.size() / 2;
    if (pairs == 0) return std::string();
    size_t evenZeros = 0, oddZeros = 0;
    for (size_t i = 0; i < pairs; ++i) {
        evenZeros += head[2 * i] == '\0';
        oddZeros += head[2 * i + 1] == '\0';
    }
    // Mostly ASCII characters: one byte of each pair is zero, the other is not.
    if (oddZeros * 4 >= pairs * 3 && evenZeros * 8 <= pairs) return "little-endian, without a byte-order mark";
    if (evenZeros * 4 >= pairs * 3 && oddZeros * 8 <= pairs) return "big-endian, without a byte-order mark";
    return std::string();
}

class CheckReport : public keymap::KeyFileEvents {
public:
    CheckReport(const std::string& path, Console& out) : m_path(path), m_out(out) {
        m_byteOrderMark = FirstWordAfterByteOrderMark(path, &m_firstWord);
    }

    void OnEntry(const std::string& name, uint32_t low, uint32_t high, uint32_t code, unsigned line) override {
        m_lastEntry = name;
        m_lastEntryLine = line;
        m_afterEntry = true;
        const uint64_t raw = RawCode(low, high);
        const std::string shown = Printable(name);
        if (code == 0) {
            std::string why;
            if (name == "IRVK_UNKNOWN") {
                why = "IRVK_UNKNOWN stands for no key";
            } else {
                why = "'" + shown + "' is not a key name";
                const std::string meant = CaseInsensitiveMatch(name);
                const std::string equals = EqualsHint(name);
                const std::string near = DidYouMean(SuggestedKeyNames(name));
                if (!meant.empty())
                    why += " (key names are case-sensitive: " + meant + ")";
                else if (!equals.empty())
                    why += equals;
                else if (!near.empty())
                    why += near;
                else if (!StartsWith(name, "IRVK_"))
                    why += " (a line whose first word begins with a capital I is read as a key entry)";
            }
            Problem(line, shown + " " + Paint("binds nothing", Colour::Red) + ": " + why);
            return;
        }
        auto earlier = m_first.find(raw);
        if (earlier != m_first.end()) {
            Problem(line, shown + " " + Paint("binds nothing", Colour::Red) + ": raw code " + FormatRawCode(raw) +
                              " is already bound to " + Printable(earlier->second.name) + " at line " +
                              std::to_string(earlier->second.line));
            return;
        }
        m_first.emplace(raw, KeyBinding{name, code, line});
        ++m_bindings;
        m_out.Line(Where(line) + Paint(shown, Colour::Green) + " (0x" + Format("%X", code) + ") is bound to raw code " +
                   FormatRawCode(raw) + " (" + KeyFileNumbers(raw) + ")");
    }

    void OnSkippedLine(const std::string& token, unsigned line) override {
        const bool afterEntry = m_afterEntry;
        m_afterEntry = false;
        // A number right after an entry's two: the reader takes it for the start of a line to skip.
        if (afterEntry && IsHexNumber(token)) {
            ++m_suspicious;
            m_out.Line(Where(line) + Paint("skipped line", Colour::Yellow) + ": a third number '" + Printable(token) +
                       "' follows the two of " + Printable(m_lastEntry) +
                       (m_lastEntryLine == line ? "" : " (line " + std::to_string(m_lastEntryLine) + ")") +
                       "; an entry has two (the raw code's low and high half), so the receiver skips '" +
                       Printable(token) + "' and the rest of its line");
            return;
        }
        std::string firstToken = token;
        if (line == 1 && m_byteOrderMark && StartsWith(firstToken, kByteOrderMark)) {
            // The mark sticks to the first word: an entry there is lost with the rest of its line.
            if (!m_firstWord.empty() && m_firstWord[0] == 'I') {
                Problem(line, Printable(m_firstWord) + " " + Paint("binds nothing", Colour::Red) +
                                  ": the file begins with a UTF-8 byte-order mark (as Notepad writes), which makes "
                                  "the first name unreadable, so the receiver skips it and the rest of line 1 (save "
                                  "the file as UTF-8 without the mark)");
                return;
            }
            firstToken.erase(0, 3);
        }
        const std::string shown = Printable(firstToken);
        const std::string u = Upper(firstToken);
        const size_t own = OtherToolsPrefix(u);
        std::string why;
        if (StartsWith(u, "IRVK_")) {
            const std::string meant = CaseInsensitiveMatch(firstToken);
            why = "'" + shown + "' is not written in capitals, so the line is not read as a key entry";
            if (!meant.empty())
                why += " (write " + meant + ")";
            else
                why += DidYouMean(SuggestedKeyNames(firstToken));
        } else if (StartsWith(u, "VK_")) {
            why = "'" + shown + "' is a keyboard key name; a key file binds only IRVK_ keys";
        } else if (own != 0) {
            why = "'" + shown + "' is a key name in another tool's style; a key file binds only IRVK_ keys";
            const std::string meant = IrvkForOtherName(firstToken);
            if (!meant.empty())
                why += " (write " + meant + ")";
            else
                why += DidYouMean(NearKeyNames("IRVK" + Folded(firstToken.substr(own))));
        } else {
            ++m_otherSkipped;
            return;
        }
        ++m_suspicious;
        m_out.Line(Where(line) + Paint("skipped line", Colour::Yellow) + ": " + why);
    }

    void OnStop(const std::string& name, unsigned line, const std::string& reason) override {
        m_stopped = true;
        m_stopLine = line;
        std::string text = Paint("reading stopped", Colour::Red) + " at the entry '" + Printable(name) +
                           "': " + PrintableReason(reason) + "; nothing after it is read";
        if (name.find('=') != std::string::npos)
            text += EqualsHint(name);
        else if (!StartsWith(name, "IRVK_"))
            text +=
                " (a line whose first word begins with a capital I is read as a key entry; begin comments with '#')";
        m_out.Line(Where(line) + text);
    }

    int Finish() {
        std::string summary = m_path + ": " + Plural(m_bindings, "binding", "bindings");
        if (m_nothing > 0) summary += ", " + Plural(m_nothing, "entry binds", "entries bind") + " nothing";
        if (m_suspicious > 0)
            summary += ", " + Plural(m_suspicious, "skipped line looks", "skipped lines look") + " like a mistake";
        if (m_otherSkipped > 0) summary += ", " + Plural(m_otherSkipped, "other line", "other lines") + " skipped";
        if (m_stopped)
            summary += "; reading stopped at line " + std::to_string(m_stopLine);
        else
            summary += "; the whole file was read";
        // A file that binds no key leaves every press unbound, whatever else it holds.
        if (m_bindings == 0 && !m_stopped) summary += "; it binds nothing";
        const bool ok = !m_stopped && m_nothing == 0 && m_bindings > 0;
        m_out.Line(Paint(summary, ok ? Colour::Bold : Colour::Red));
        return ok ? kExitOk : kExitProblems;
    }

private:
    std::string Where(unsigned line) const { return m_path + ":" + std::to_string(line) + ": "; }
    std::string Paint(const std::string& s, Colour c) const { return m_out.Paint(s, c); }
    static std::string Plural(unsigned n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    }
    // For entries that bind nothing; each call counts towards a failing exit status.
    void Problem(unsigned line, const std::string& text) {
        ++m_nothing;
        m_out.Line(Where(line) + text);
    }

    std::string m_path;
    Console& m_out;
    std::map<uint64_t, KeyBinding> m_first;
    unsigned m_bindings = 0;
    unsigned m_nothing = 0;
    unsigned m_suspicious = 0;
    unsigned m_otherSkipped = 0;
    bool m_stopped = false;
    unsigned m_stopLine = 0;
    // The entry read last, and whether nothing has been read since.
    std::string m_lastEntry;
    unsigned m_lastEntryLine = 0;
    bool m_afterEntry = false;
    bool m_byteOrderMark = false;  // the file begins with one
    std::string m_firstWord;       // the first word after it
};

}  // namespace

int CheckKeyFile(const std::string& path, Console& out) {
    std::string error;
    if (!CanRead(path, &error)) {
        Error("check", path + ": " + error);
        return kExitProblems;
    }
    // The receiver reads a key file byte by byte as ASCII (UTF-8 names pass as bytes): in UTF-16
    // no name matches, so nothing would be bound, and the line-by-line report would be noise.
    const std::string utf16 = Utf16Form(Head(path, 4096));
    if (!utf16.empty()) {
        out.Line(out.Paint(path + ": the file is UTF-16 text (" + utf16 +
                               "), which the receiver does not read: it binds nothing from it; save it as UTF-8 or "
                               "ASCII",
                           Colour::Red));
        return kExitProblems;
    }
    CheckReport report(path, out);
    if (!keymap::ReadKeyFile(path.c_str(), report, &error)) {
        Error("check", path + ": " + (error.empty() ? std::string("cannot be read") : error));
        return kExitProblems;
    }
    return report.Finish();
}

int RunCheckCommand(const Args& args) {
    if (args.positional.size() != 1)
        return UsageError("check",
                          args.positional.empty() ? "the key file to check is missing" : "only one key file at a time");
    Console out;
    return CheckKeyFile(args.positional[0], out);
}

}  // namespace cli
