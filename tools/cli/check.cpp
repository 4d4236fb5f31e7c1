// `tovarra check FILE`: what a key file binds, line by line, read by the receiver's own reader.
#include "tools/cli/check.h"

#include <cctype>
#include <map>

#include "keymap/key_file_reader.h"
#include "keymap/key_vocabulary.h"
#include "tools/cli/command.h"
#include "tools/cli/key_file.h"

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
    // A token already in capitals has no better spelling to offer, even when it is no key name.
    if (!StartsWith(u, "IRVK_") || u == token) return std::string();
    const uint32_t code = KeyCodeFromName(u.c_str());
    // KeyCodeFromName's 0 is taken as no such name, except for IRVK_UNKNOWN, which is a real name
    // whose code is 0.
    if (code == 0 && u != "IRVK_UNKNOWN") return std::string();
    return u;
}

class CheckReport : public KeyFileEvents {
public:
    CheckReport(const std::string& path, Console& out) : m_path(path), m_out(out) {}

    // Decides whether an entry binds: its name must give a non-zero code and its raw code must not
    // be taken by an earlier entry.
    void OnEntry(const std::string& name, uint32_t low, uint32_t high, uint32_t code, unsigned line) override {
        const uint64_t raw = RawCode(low, high);
        const std::string shown = Printable(name);
        if (code == 0) {
            std::string why;
            if (name == "IRVK_UNKNOWN") {
                why = "IRVK_UNKNOWN stands for no key";
            } else {
                why = "'" + shown + "' is not a key name";
                const std::string meant = CaseInsensitiveMatch(name);
                if (!meant.empty())
                    why += " (key names are case-sensitive: " + meant + ")";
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
        // Reached only by entries that bind, so an entry with a bad name does not claim its raw
        // code and a later one can still take it.
        m_first.emplace(raw, KeyBinding{name, code, line});
        ++m_bindings;
        m_out.Line(Where(line) + Paint(shown, Colour::Green) + " (0x" + Format("%X", code) + ") is bound to raw code " +
                   FormatRawCode(raw) + " (" + KeyFileNumbers(raw) + ")");
    }

    // Sorts skipped lines into likely mistakes, which are printed, and the rest, which are only
    // counted.
    void OnSkippedLine(const std::string& firstToken, unsigned line) override {
        const std::string shown = Printable(firstToken);
        const std::string u = Upper(firstToken);
        std::string why;
        if (StartsWith(u, "IRVK_")) {
            const std::string meant = CaseInsensitiveMatch(firstToken);
            why = "'" + shown + "' is not written in capitals, so the line is not read as a key entry";
            if (!meant.empty()) why += " (write " + meant + ")";
        } else if (StartsWith(u, "VK_")) {
            why = "'" + shown + "' is a keyboard key name; a key file binds only IRVK_ keys";
        } else {
            ++m_otherSkipped;
            return;
        }
        // Kept apart from m_nothing because a suspicious line is a warning: it shows in the
        // summary but leaves the exit status alone.
        ++m_suspicious;
        m_out.Line(Where(line) + Paint("skipped line", Colour::Yellow) + ": " + why);
    }

    void OnStop(const std::string& name, unsigned line, const std::string& reason) override {
        m_stopped = true;
        m_stopLine = line;
        std::string text = Paint("reading stopped", Colour::Red) + " at the entry '" + Printable(name) +
                           "': " + reason + "; nothing after it is read";
        // A name starting with IRVK_ was plainly meant as an entry, so the hint about comments is
        // added only for other words.
        if (!StartsWith(name, "IRVK_"))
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
        // Skipped lines do not count here: three bindings and two suspicious lines still give
        // kExitOk, while one entry that binds nothing gives kExitProblems.
        const bool ok = !m_stopped && m_nothing == 0;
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
    // The winning entry for each raw code, kept to name it when a later one repeats the code.
    std::map<uint64_t, KeyBinding> m_first;
    unsigned m_bindings = 0;
    unsigned m_nothing = 0;
    unsigned m_suspicious = 0;
    unsigned m_otherSkipped = 0;
    bool m_stopped = false;
    unsigned m_stopLine = 0;
};

}  // namespace

int CheckKeyFile(const std::string& path, Console& out) {
    std::string error;
    if (!CanRead(path, &error)) {
        Error("check", path + ": " + error);
        return kExitProblems;
    }
    CheckReport report(path, out);
    // When this fails, lines may already have been printed, but no summary follows. The error text
    // can be empty, hence the general wording as a substitute.
    if (!ReadKeyFile(path.c_str(), report, &error)) {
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
