// What the simulator's script reader promises for any text, with and without a key file, shared
// by the fuzz target and the regression test: every problem names a line of the text, in order,
// with a short message of printable characters (a bad line is quoted cut short, its control
// characters shown as '?'); a text is accepted exactly when no line is bad; and every accepted
// step is within the script's limits: a code is six bytes (the key file's own, for a key name),
// a `bytes` line sends 1 to kMaxStrayBytes bytes, and every wait is at most kMaxWaitMs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/irman_sim/sim_script.h"
#include "tools/irman_sim/sim_script_file.h"

namespace simscriptcheck {

// A message says what is wrong in a few words and a quoted bit of the line, never the whole line.
constexpr size_t kLongestMessage = 200;

inline unsigned LineCount(const std::string& text) {
    unsigned lines = 0;
    for (size_t start = 0; start < text.size(); ++lines) {
        const size_t end = text.find('\n', start);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

inline std::string CheckStep(const irmansim::ScriptLine& step, const irmansim::KeyCodes* keys) {
    using irmansim::Op;
    const irmansim::Action& a = step.action;
    const std::string where = "line " + std::to_string(step.line) + ": ";
    if (a.ms > irmansim::kMaxWaitMs || (a.op == Op::Answer && a.answer.lateMs > irmansim::kMaxWaitMs))
        return where + "a wait beyond the longest one";
    switch (a.op) {
        case Op::Code:
        case Op::Hold:
            if (a.bytes.size() != 6) return where + "a code of " + std::to_string(a.bytes.size()) + " bytes";
            if (!a.label.empty()) {
                const irmansim::KeyCode* code = keys == nullptr ? nullptr : keys->Find(a.label);
                if (code == nullptr) return where + "a key name that is not in the key file";
                if (!std::equal(a.bytes.begin(), a.bytes.end(), code->bytes.begin()))
                    return where + "a key name sends another code than the key file's";
            }
            if (a.op == Op::Code && a.ms != 0) return where + "a code with a wait";
            break;
        case Op::Bytes:
            if (a.bytes.empty() || a.bytes.size() > irmansim::kMaxStrayBytes)
                return where + "a bytes line of " + std::to_string(a.bytes.size()) + " bytes";
            break;
        case Op::Wait:
        case Op::HangUp:
        case Op::Handshake:
        case Op::Answer:
            if (!a.bytes.empty() || !a.label.empty()) return where + "bytes on a step that sends none";
            break;
    }
    return std::string();
}

inline std::string CheckWith(const std::string& text, const irmansim::KeyCodes* keys, const char* which) {
    std::vector<irmansim::ScriptLine> steps;
    std::vector<irmansim::ScriptProblem> problems;
    const bool ok = irmansim::ReadScriptText(text, keys, &steps, &problems);
    const std::string with = std::string(which) + ": ";
    if (ok != problems.empty()) return with + "accepted with problems, or refused without one";
    const unsigned lines = LineCount(text);
    unsigned previous = 0;
    for (const irmansim::ScriptProblem& p : problems) {
        if (p.line <= previous || p.line > lines)
            return with + "a problem on line " + std::to_string(p.line) + " of " + std::to_string(lines);
        previous = p.line;
        if (p.message.empty()) return with + "a problem without a message";
        const size_t pathSize = keys == nullptr ? 0 : keys->Path().size();
        if (p.message.size() > kLongestMessage + pathSize) return with + "a long message: " + p.message;
        for (const char c : p.message)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                return with + "a message with a character that is not printable: " + p.message;
    }
    previous = 0;
    for (const irmansim::ScriptLine& step : steps) {
        if (step.line <= previous || step.line > lines) return with + "a step on a line that is not there";
        previous = step.line;
        if (keys == nullptr && !step.action.label.empty()) return with + "a key name read without a key file";
        const std::string problem = CheckStep(step, keys);
        if (!problem.empty()) return with + problem;
    }
    return std::string();
}

// Empty when all is well, else what went wrong. `keys` is a key file read once by the caller.
inline std::string Check(const uint8_t* data, size_t size, const irmansim::KeyCodes* keys) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string problem = CheckWith(text, nullptr, "without keys");
    if (problem.empty() && keys != nullptr) problem = CheckWith(text, keys, "with keys");
    return problem;
}

}  // namespace simscriptcheck
