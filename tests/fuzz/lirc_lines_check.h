// What the LIRC line reader promises for any bytes a server sends, shared by the fuzz target and
// the regression test: every line, press, dropped block and bad-line count is exactly what a plain
// reference reading of the same bytes finds, however the bytes are cut into Feed calls, and again
// after a Reset; a told line never exceeds kMaxLine, and the reader holds no more than its line.
//
// The input is the stream, unless its first byte is below 8: then that byte says how many piece
// sizes (bytes of 0 to 255; 0 is an empty Feed) follow, and the stream comes after them. The
// stream is fed whole, a byte at a time, and in those pieces in turn (pieces of 5, 1 and 1024
// bytes in turn without them).
//
// The reference splits the whole stream into lines first and reads each block by where its lines
// stand from its BEGIN, as lircd writes a reply: BEGIN, the command as the client sent it (any
// line but BEGIN or a press: lircd echoes an empty one as it came), SUCCESS or ERROR, DATA, a
// decimal count, that many lines, END; END may come anywhere after BEGIN and closes the block (a
// broadcast is BEGIN, its name, END). A block is held to kMaxBlockLines lines and kMaxBlockBytes
// bytes (BEGIN and END included, line breaks counted); a line beyond them, or one that has no
// place where it comes, drops the block (its lines count as bad) and is read as a line of the
// stream. Outside a block: an empty line is skipped, BEGIN opens a block, a press line is a press,
// and anything else, or a line longer than kMaxLine (a CR before the line feed not counted), is
// bad. A press line has four fields parted by blanks (spaces or tabs): a code of 1 to 16 hex
// digits, a repeat count of 1 to 8, each after an optional 0x, then the button and the remote.
// Bytes after the last line feed are no line yet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/lirc/lirc_protocol.h"

namespace lirclinescheck {

// The reader keeps one line and a few counters, whatever comes.
static_assert(sizeof(lirc::LineReader) <= lirc::kMaxLine + 128, "the line reader holds more than its line");

// What the reader told, in the order it told it.
struct Event {
    enum class Kind { Line, Press, Drop } kind;
    std::string line = std::string();  // Line: the line
    lirc::LineVerdict verdict = lirc::LineVerdict::Skipped;
    uint64_t code = 0;     // Press
    uint32_t repeat = 0;   // Press
    uint32_t dropped = 0;  // Drop: the lines dropped
    lirc::BlockFault fault = lirc::BlockFault::TooLong;

    bool operator==(const Event& o) const {
        return kind == o.kind && line == o.line && verdict == o.verdict && code == o.code && repeat == o.repeat &&
               dropped == o.dropped && fault == o.fault;
    }
};

struct Reading {
    std::vector<Event> events;
    uint32_t bad = 0;
};

// ---- The reference reading ----

struct Line {
    std::string_view text;  // without its line feed and one CR before it
    size_t bytes = 0;       // as sent, the line feed (and CR) included
    bool overlong = false;
};

inline std::vector<Line> SplitLines(std::string_view stream) {
    std::vector<Line> lines;
    size_t start = 0;
    for (size_t nl = stream.find('\n'); nl != std::string_view::npos; nl = stream.find('\n', start)) {
        Line line;
        line.text = stream.substr(start, nl - start);
        line.bytes = nl - start + 1;
        if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
        line.overlong = line.text.size() > lirc::kMaxLine;
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

inline bool HexField(std::string_view field, size_t maxDigits, uint64_t* value) {
    if (field.size() >= 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) field.remove_prefix(2);
    if (field.empty() || field.size() > maxDigits) return false;
    *value = 0;
    for (const char c : field) {
        const std::string_view digits = "0123456789abcdef";
        const size_t d = digits.find(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
        if (d == std::string_view::npos) return false;
        *value = *value * 16 + d;
    }
    return true;
}

inline bool IsPress(const Line& line, uint64_t* code, uint32_t* repeat) {
    if (line.overlong) return false;
    std::vector<std::string_view> fields;
    size_t at = 0;
    const std::string_view t = line.text;
    while (at < t.size()) {
        if (t[at] == ' ' || t[at] == '\t') {
            ++at;
            continue;
        }
        const size_t end = t.find_first_of(" \t", at);
        const size_t stop = end == std::string_view::npos ? t.size() : end;
        fields.push_back(t.substr(at, stop - at));
        at = stop;
    }
    uint64_t c = 0, r = 0;
    if (fields.size() != 4 || !HexField(fields[0], 16, &c) || !HexField(fields[1], 8, &r)) return false;
    *code = c;
    *repeat = static_cast<uint32_t>(r);
    return true;
}

inline bool Is(const Line& line, std::string_view word) { return !line.overlong && line.text == word; }

// Whether `line` may stand `offset` lines after BEGIN in a reply whose count line (offset 4) is
// `count` (END aside, which may stand anywhere).
inline bool HasPlace(const Line& line, size_t offset, const std::vector<Line>& block) {
    uint64_t code = 0;
    uint32_t repeat = 0;
    switch (offset) {
        case 1: return !line.overlong && !Is(line, "BEGIN") && !IsPress(line, &code, &repeat);
        case 2: return Is(line, "SUCCESS") || Is(line, "ERROR");
        case 3: return Is(line, "DATA");
        case 4:
            return !line.overlong && !line.text.empty() && line.text.size() <= 9 &&
                   line.text.find_first_not_of("0123456789") == std::string_view::npos;
        default: {
            const uint64_t count = std::stoull(std::string(block[4].text));
            return offset - 5 < count;  // a data line, whatever it holds; only END after them
        }
    }
}

inline Reading ReferenceReading(std::string_view stream) {
    const std::vector<Line> lines = SplitLines(stream);
    Reading out;
    const auto tell = [&](const Line& line, lirc::LineVerdict verdict) {
        Event e{Event::Kind::Line, std::string(line.text.substr(0, lirc::kMaxLine))};
        e.verdict = verdict;
        out.events.push_back(e);
        if (verdict == lirc::LineVerdict::Bad) ++out.bad;
    };
    size_t i = 0;
    while (i < lines.size()) {
        const Line& line = lines[i];
        uint64_t code = 0;
        uint32_t repeat = 0;
        if (Is(line, "BEGIN")) {
            // The block: the lines from BEGIN up to its END, or to the line that breaks it off.
            std::vector<Line> block{line};
            size_t bytes = line.bytes;
            size_t j = i + 1;
            bool closed = false, broken = false;
            lirc::BlockFault fault = lirc::BlockFault::TooLong;
            for (; j < lines.size(); ++j) {
                const Line& next = lines[j];
                if (block.size() + 1 > lirc::kMaxBlockLines || bytes + next.bytes > lirc::kMaxBlockBytes) {
                    broken = true;
                    fault = lirc::BlockFault::TooLong;
                    break;
                }
                if (!Is(next, "END") && !HasPlace(next, block.size(), block)) {
                    broken = true;
                    fault = lirc::BlockFault::OutOfPlace;
                    break;
                }
                block.push_back(next);
                bytes += next.bytes;
                if (Is(next, "END")) {
                    closed = true;
                    break;
                }
            }
            for (const Line& held : block) tell(held, lirc::LineVerdict::Skipped);
            if (closed) {
                i = j + 1;
                continue;
            }
            if (!broken) break;  // the stream ended inside the block
            Event drop{Event::Kind::Drop};
            drop.dropped = static_cast<uint32_t>(block.size());
            drop.fault = fault;
            // The drop is told before the line that broke the block off, which is read next.
            out.events.push_back(drop);
            out.bad += drop.dropped;
            i = j;
            continue;
        }
        if (line.overlong) {
            tell(line, lirc::LineVerdict::Bad);
        } else if (line.text.empty()) {
            tell(line, lirc::LineVerdict::Skipped);
        } else if (IsPress(line, &code, &repeat)) {
            tell(line, lirc::LineVerdict::Press);
            Event press{Event::Kind::Press};
            press.code = code;
            press.repeat = repeat;
            out.events.push_back(press);
        } else {
            tell(line, lirc::LineVerdict::Bad);
        }
        ++i;
    }
    return out;
}

// ---- The reader ----

// Feeds `stream` in pieces of the sizes given in turn (all of it at once when none is above 0).
inline void FeedInPieces(lirc::LineReader& reader, std::string_view stream, const std::vector<size_t>& pieces,
                         Reading* out) {
    const auto onLine = [&](std::string_view line, lirc::LineVerdict verdict) {
        Event e{Event::Kind::Line, std::string(line)};
        e.verdict = verdict;
        out->events.push_back(e);
    };
    const auto onPress = [&](const lirc::ButtonPress& p) {
        Event e{Event::Kind::Press};
        e.code = p.code;
        e.repeat = p.repeat;
        out->events.push_back(e);
    };
    const auto onDrop = [&](uint32_t lines, lirc::BlockFault fault) {
        Event e{Event::Kind::Drop};
        e.dropped = lines;
        e.fault = fault;
        out->events.push_back(e);
    };
    const auto data = reinterpret_cast<const uint8_t*>(stream.data());
    bool anyAboveZero = false;
    for (const size_t p : pieces) anyAboveZero = anyAboveZero || p > 0;
    if (!anyAboveZero) {
        reader.Feed(data, stream.size(), onLine, onPress, onDrop);
        return;
    }
    size_t at = 0;
    for (size_t k = 0; at < stream.size(); k = (k + 1) % pieces.size()) {
        const size_t n = std::min(pieces[k], stream.size() - at);
        reader.Feed(data + at, n, onLine, onPress, onDrop);
        at += n;
    }
}

inline Reading ReadWith(std::string_view stream, const std::vector<size_t>& pieces) {
    lirc::LineReader reader;
    Reading out;
    FeedInPieces(reader, stream, pieces, &out);
    out.bad = reader.BadLines();
    return out;
}

inline std::string Describe(const Reading& r) {
    std::string text;
    for (const Event& e : r.events) {
        switch (e.kind) {
            case Event::Kind::Line:
                text += "line ";
                text += e.verdict == lirc::LineVerdict::Press ? "press"
                        : e.verdict == lirc::LineVerdict::Bad ? "bad"
                                                              : "skipped";
                text += " \"" + e.line.substr(0, 80) + (e.line.size() > 80 ? "...\"" : "\"") + " (" +
                        std::to_string(e.line.size()) + ")\n";
                break;
            case Event::Kind::Press:
                text += "press " + std::to_string(e.code) + " repeat " + std::to_string(e.repeat) + "\n";
                break;
            case Event::Kind::Drop:
                text += "drop " + std::to_string(e.dropped) +
                        (e.fault == lirc::BlockFault::TooLong ? " too long\n" : " out of place\n");
                break;
        }
    }
    return text + "bad " + std::to_string(r.bad) + "\n";
}

inline std::string Differs(const char* how, const Reading& got, const Reading& expected) {
    if (got.events == expected.events && got.bad == expected.bad) return std::string();
    return std::string("the reader fed ") + how + " differs from the reference:\n--- reader\n" + Describe(got) +
           "--- reference\n" + Describe(expected);
}

// Empty when the reader agrees with the reference however it is fed, else what differed.
inline std::string Check(const uint8_t* data, size_t size) {
    std::vector<size_t> pieces = {5, 1, 1024};
    size_t at = 0;
    if (size > 0 && data[0] < 8) {
        const size_t count = data[0];
        pieces.clear();
        for (at = 1; at <= count && at < size; ++at) pieces.push_back(data[at]);
    }
    const std::string_view stream(reinterpret_cast<const char*>(data) + at, size - at);
    const Reading expected = ReferenceReading(stream);
    for (const Event& e : expected.events)
        if (e.kind == Event::Kind::Line && e.line.size() > lirc::kMaxLine) return "the reference told a long line";

    std::string problem = Differs("at once", ReadWith(stream, {}), expected);
    if (problem.empty()) problem = Differs("a byte at a time", ReadWith(stream, {1}), expected);
    if (problem.empty()) problem = Differs("in the pieces chosen", ReadWith(stream, pieces), expected);
    if (!problem.empty()) return problem;

    // After a Reset the same bytes read the same again, whatever the first stream left open.
    lirc::LineReader reader;
    Reading first;
    FeedInPieces(reader, stream, pieces, &first);
    reader.Reset();
    Reading again;
    FeedInPieces(reader, stream, {}, &again);
    again.bad = reader.BadLines() - expected.bad;  // the first stream read as the reference's
    return Differs("again after a Reset", again, expected);
}

}  // namespace lirclinescheck
