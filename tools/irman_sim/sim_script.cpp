// Parsing of the simulator's script lines and reading of key files into codes to send.
#include "tools/irman_sim/sim_script.h"

#include <cctype>
#include <set>

#include "keymap/key_file_reader.h"
#include "tools/common/printable_text.h"

namespace irmansim {

namespace {

// Turns one line of text into an Action: the line is split at white space, the first token picks
// the command, and the number, hex or key-name parsers handle the rest. When one of those parsers
// returns false, *error holds the message. Key names are looked up in KeyCodes, whose Load fills a
// map from the entries a Collector gathered while the key file was read. Tokens are views into the
// caller's line, so that text must outlive them; the label and bytes kept in an Action are copies.
std::vector<std::string_view> Tokens(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        // Tested only where a token starts, so "a#b" stays one token while "a #b" gives just "a".
        if (line[i] == '#') break;  // a comment runs to the end of the line
        size_t j = i;
        while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Cuts the text at 40 characters and shows unprintable ones as '?', so that odd input cannot break
// up or flood an error message.
std::string Quoted(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string out = "\"";
    for (char c : text.substr(0, kShown)) out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    if (text.size() > kShown) out += "...";
    return out + "\"";
}

// Takes plain digits only, so a sign or an empty token is refused. *ms is written only on success.
bool ParseMs(std::string_view token, uint32_t* ms, std::string* error) {
    uint64_t value = 0;
    // Ten digits fit easily in 64 bits. A longer token still runs through the loop, where value
    // may wrap, but ok is already false by then. Leading zeros count too: "00000000005" is
    // refused.
    bool ok = !token.empty() && token.size() <= 10;
    for (char c : token) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok || value > kMaxWaitMs) {
        *error = Quoted(token) + " is not a number of milliseconds (0 to " + std::to_string(kMaxWaitMs) + ")";
        return false;
    }
    *ms = static_cast<uint32_t>(value);
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Looks at the characters only, not at their number: "add" passes here and is refused later by
// ParseHexBytes for its odd length.
bool LooksLikeHex(const std::vector<std::string_view>& tokens) {
    for (auto t : tokens)
        for (char c : t)
            if (HexDigit(c) < 0) return false;
    return !tokens.empty();
}

// A code given as a key name (one token found in the key file) or as six hex bytes.
bool ParseCode(const std::vector<std::string_view>& tokens, const KeyCodes* keys, Action* action, std::string* error) {
    if (tokens.empty()) {
        *error = "a code is missing (six hex bytes or a key name)";
        return false;
    }
    // A single token made up of hex digits alone is taken as bytes, even if the key file has a key
    // of that name; the "key" command looks up such a name.
    if (tokens.size() == 1 && !LooksLikeHex(tokens)) {
        if (keys == nullptr) {
            *error = "key " + Quoted(tokens[0]) + " needs a key file (--keys FILE)";
            return false;
        }
        const KeyCode* code = keys->Find(tokens[0]);
        if (code == nullptr) {
            *error = "key " + Quoted(tokens[0]) + " is not in " + keys->Path();
            return false;
        }
        action->bytes.assign(code->bytes.begin(), code->bytes.end());
        action->label = std::string(tokens[0]);
        return true;
    }
    if (!ParseHexBytes(tokens, &action->bytes, error)) return false;
    if (action->bytes.size() != 6) {
        *error = "a code is six bytes, not " + std::to_string(action->bytes.size());
        return false;
    }
    return true;
}

}  // namespace

std::string HexText(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        // The high four bits come first: 0x1F is written as "1F".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// Joins the bytes of all the tokens, but a pair of digits cannot span two of them: "01 02" and
// "0102" are equal, "0 102" is refused. After a failure *out may hold the bytes read before the
// bad token.
bool ParseHexBytes(const std::vector<std::string_view>& tokens, std::vector<uint8_t>* out, std::string* error) {
    out->clear();
    for (auto token : tokens) {
        bool ok = token.size() % 2 == 0;
        for (size_t i = 0; ok && i < token.size(); i += 2) {
            const int hi = HexDigit(token[i]);
            const int lo = HexDigit(token[i + 1]);
            if (hi < 0 || lo < 0) {
                ok = false;
                break;
            }
            // Checked before the byte is added, so exactly kMaxStrayBytes bytes pass and one more
            // fails.
            if (out->size() >= kMaxStrayBytes) {
                *error = "more than " + std::to_string(kMaxStrayBytes) + " bytes on one line";
                return false;
            }
            // For "A7" this is 10 * 16 + 7 = 167.
            out->push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        if (!ok) {
            *error = Quoted(token) + " is not hexadecimal bytes (two digits a byte)";
            return false;
        }
    }
    return true;
}

// Clears *action first, then fills it step by step, so after LineKind::Error it may be half filled
// and is meaningful only with LineKind::Action. Command words are compared exactly, in lower case,
// before the line is tried as a bare code or key name.
LineKind ParseLine(std::string_view line, const KeyCodes* keys, Action* action, std::string* error) {
    *action = Action{};
    const auto tokens = Tokens(line);
    if (tokens.empty()) return LineKind::Empty;
    const std::string_view word = tokens[0];
    const std::vector<std::string_view> rest(tokens.begin() + 1, tokens.end());
    // Sets the message and yields the Error result together, so a branch can refuse the line in
    // one return statement.
    auto fail = [&](const std::string& text) {
        *error = text;
        return LineKind::Error;
    };
    auto arguments = [&](size_t n, const char* usage) {
        if (rest.size() == n) return true;
        *error = std::string("usage: ") + usage;
        return false;
    };

    if (word == "wait") {
        action->op = Op::Wait;
        // The count is checked first; the short circuit keeps rest[0] from being read when there
        // is no argument.
        if (!arguments(1, "wait MS") || !ParseMs(rest[0], &action->ms, error)) return LineKind::Error;
        return LineKind::Action;
    }
    if (word == "code") {
        action->op = Op::Code;
        if (rest.empty()) return fail("usage: code HEX (six bytes)");
        if (!ParseHexBytes(rest, &action->bytes, error)) return LineKind::Error;
        if (action->bytes.size() != 6) return fail("a code is six bytes, not " + std::to_string(action->bytes.size()));
        return LineKind::Action;
    }
    // Looks the name up directly, without the hex test of ParseCode.
    if (word == "key") {
        action->op = Op::Code;
        if (!arguments(1, "key NAME")) return LineKind::Error;
        if (keys == nullptr) return fail("key " + Quoted(rest[0]) + " needs a key file (--keys FILE)");
        const KeyCode* code = keys->Find(rest[0]);
        if (code == nullptr) return fail("key " + Quoted(rest[0]) + " is not in " + keys->Path());
        action->bytes.assign(code->bytes.begin(), code->bytes.end());
        action->label = std::string(rest[0]);
        return LineKind::Action;
    }
    if (word == "hold") {
        action->op = Op::Hold;
        if (rest.size() < 2) return fail("usage: hold NAME|HEX MS");
        if (!ParseMs(rest.back(), &action->ms, error)) return LineKind::Error;
        // The last token is the time and everything before it the code: "hold 01 02 03 04 05 06
        // 500" gives six bytes and 500 ms. The size check above keeps this list from being empty.
        const std::vector<std::string_view> code(rest.begin(), rest.end() - 1);
        return ParseCode(code, keys, action, error) ? LineKind::Action : LineKind::Error;
    }
    if (word == "bytes") {
        action->op = Op::Bytes;
        if (rest.empty()) return fail("usage: bytes HEX");
        return ParseHexBytes(rest, &action->bytes, error) ? LineKind::Action : LineKind::Error;
    }
    if (word == "hangup") {
        action->op = Op::HangUp;
        return arguments(0, "hangup") ? LineKind::Action : LineKind::Error;
    }
    if (word == "handshake") {
        action->op = Op::Handshake;
        return arguments(0, "handshake") ? LineKind::Action : LineKind::Error;
    }
    if (word == "answer") {
        action->op = Op::Answer;
        const char* usage = "answer ok|none|wrong|one-byte|late MS";
        if (rest.empty()) return fail(std::string("usage: ") + usage);
        const std::string_view how = rest[0];
        // Handled apart because it alone takes a second token, the delay; the other answers must
        // stand alone.
        if (how == "late") {
            action->answer.handshake = Handshake::Late;
            if (!arguments(2, usage) || !ParseMs(rest[1], &action->answer.lateMs, error)) return LineKind::Error;
            return LineKind::Action;
        }
        if (!arguments(1, usage)) return LineKind::Error;
        if (how == "ok") {
            action->answer.handshake = Handshake::Ok;
        } else if (how == "none") {
            action->answer.handshake = Handshake::NoAnswer;
        } else if (how == "wrong") {
            action->answer.handshake = Handshake::WrongAnswer;
        } else if (how == "one-byte") {
            action->answer.handshake = Handshake::OneByte;
        } else {
            return fail(std::string("usage: ") + usage);
        }
        return LineKind::Action;
    }

    // A bare code or key name.
    action->op = Op::Code;
    // No command word consists of hex digits alone, so a bare code cannot be mistaken for a
    // command.
    if (LooksLikeHex(tokens)) return ParseCode(tokens, keys, action, error) ? LineKind::Action : LineKind::Error;
    // Only a single word with a capital 'I' is tried as a bare key name. Any other word gets the
    // list of commands as its error, which helps more with a mistyped command than a missing key
    // would; other names need "key NAME".
    if (tokens.size() == 1 && word[0] == 'I') {
        return ParseCode(tokens, keys, action, error) ? LineKind::Action : LineKind::Error;
    }
    return fail("unknown command " + Quoted(word) +
                " (wait, code, key, hold, bytes, hangup, answer, handshake, or a code in hex)");
}

namespace {

// How much of a key name from a key file a warning shows.
constexpr size_t kShownName = 80;

// One entry as read from the key file. binds tells whether it has a nonzero code and is the first
// such entry for its raw value.
struct Entry {
    std::string name;
    uint32_t low;
    uint32_t high;
    unsigned line;
    bool binds;
};

// Gathers entries in file order while the key file is read. It keeps a reference to the path, so
// the string must outlive it.
class Collector : public keymap::KeyFileEvents {
public:
    Collector(const std::string& path, std::vector<std::string>* warnings) : m_path(path), m_warnings(warnings) {}
    void OnEntry(const std::string& name, uint32_t low, uint32_t high, uint32_t code, unsigned line) override {
        const uint64_t raw = (static_cast<uint64_t>(high) << 32) | low;
        // The order matters: an entry with code 0 never reaches the insert, so it does not claim
        // its raw value, and a later entry with the same value and a real code can still bind.
        const bool binds = code != 0 && m_bound.insert(raw).second;
        entries.push_back({name, low, high, line, binds});
    }
    void OnStop(const std::string& name, unsigned line, const std::string& reason) override {
        if (m_warnings != nullptr)
            m_warnings->push_back(m_path + ":" + std::to_string(line) + ": reading stopped at " +
                                  printable::Token(name, kShownName) + ": " + printable::Token(reason) +
                                  "; later entries are not used");
    }
    std::vector<Entry> entries;

private:
    const std::string& m_path;
    std::vector<std::string>* m_warnings;
    std::set<uint64_t> m_bound;
};

}  // namespace

// Drops the earlier codes before reading, so a failed load leaves no codes and Path() already
// names the new file.
bool KeyCodes::Load(const std::string& path, std::string* error, std::vector<std::string>* warnings) {
    m_path = path;
    m_codes.clear();
    Collector collector(path, warnings);
    std::string why;
    if (!keymap::ReadKeyFile(path.c_str(), collector, &why)) {
        *error = path + ": " + (why.empty() ? std::string("cannot be read") : why);
        return false;
    }
    std::map<std::string, bool, std::less<>> chosenBinds;
    for (const Entry& e : collector.entries) {
        auto found = m_codes.find(e.name);
        // An entry is replaced only when it does not bind and the new one does. With binds false,
        // true, true the second entry stays; with false, false the first.
        if (found != m_codes.end() && (chosenBinds[e.name] || !e.binds)) continue;
        KeyCode code;
        CodeBytes(e.low, e.high, code.bytes.data());
        code.line = e.line;
        // Six bytes leave 16 bits for the high half: 0xFFFF still fits, 0x10000 is wide.
        code.wide = e.high > 0xFFFF;
        m_codes[e.name] = code;
        chosenBinds[e.name] = e.binds;
    }
    // Runs after the choice, so only entries in use are warned about, in order of name rather than
    // of line.
    if (warnings != nullptr) {
        for (const auto& [name, code] : m_codes)
            if (code.wide)
                warnings->push_back(path + ":" + std::to_string(code.line) + ": " + printable::Token(name, kShownName) +
                                    ": the high half is above FFFF, which six bytes cannot carry; only its low "
                                    "16 bits are sent");
    }
    return true;
}

// The pointer leads into the map and is good until the next Load; it is null for an unknown name.
const KeyCode* KeyCodes::Find(std::string_view name) const {
    auto found = m_codes.find(name);
    return found == m_codes.end() ? nullptr : &found->second;
}

}  // namespace irmansim
