// What the simulator's command plays: script and input lines turned into actions, and key names
// turned into the six bytes of their codes through a key file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/irman_sim/irman_sim.h"

namespace irmansim {

// Longest wait a script may ask for (an hour), and the repeat period of a held button.
constexpr uint32_t kMaxWaitMs = 3600 * 1000;
constexpr uint32_t kHoldRepeatMs = 100;
// Most bytes one `bytes` line may send.
constexpr size_t kMaxStrayBytes = 4096;

// The code of each key name of a key file, as the device sends it.
struct KeyCode {
    std::array<uint8_t, 6> bytes{};
    unsigned line = 0;
    bool wide = false;  // the high half had bits above 15, which six bytes cannot carry
};

class KeyCodes {
public:
    // Reads a key file as the receiver does. For a name with several entries, the first entry
    // whose raw code the receiver would bind to that name is used (else its first entry). False
    // with *error when the file cannot be read; *warnings get lines like "FILE:LINE: ...".
    bool Load(const std::string& path, std::string* error, std::vector<std::string>* warnings);
    const KeyCode* Find(std::string_view name) const;
    const std::string& Path() const { return m_path; }
    size_t Size() const { return m_codes.size(); }

private:
    std::string m_path;
    std::map<std::string, KeyCode, std::less<>> m_codes;
};

enum class Op {
    Wait,   // ms
    Code,   // bytes (six), label
    Hold,   // bytes (six), label, ms: the code now and every kHoldRepeatMs while ms last
    Bytes,  // bytes (any)
    HangUp,
    Answer,     // answer: how to answer the next handshakes
    Handshake,  // wait for the host's next handshake
};

struct Action {
    Op op = Op::Wait;
    uint32_t ms = 0;
    std::vector<uint8_t> bytes;
    std::string label;  // the key name a code came from, else empty
    Options answer;
};

enum class LineKind { Empty, Action, Error };

// One line: a command (wait MS, code HEX, key NAME, hold NAME|HEX MS, bytes HEX, hangup,
// answer ok|none|wrong|one-byte|late MS, handshake), or a bare code (hex) or key name. '#'
// begins a comment. keys may be null (then key names are refused).
LineKind ParseLine(std::string_view line, const KeyCodes* keys, Action* action, std::string* error);

// Hex bytes from tokens like "01 02 03" or "010203"; false with *error naming the bad token.
bool ParseHexBytes(const std::vector<std::string_view>& tokens, std::vector<uint8_t>* out, std::string* error);

// "01 02 03 04 05 06".
std::string HexText(const uint8_t* bytes, size_t n);

}  // namespace irmansim
