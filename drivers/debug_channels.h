// Debug channels: lines on what the module does with each code and connection, grouped by what
// writes them (irman, lirc, receiver), each channel off until asked for. They are kept
// apart from the host's trace lines: with every channel off, nothing is written and the trace
// stays as it is.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/printf_format.h"

namespace drivers {

enum class DebugChannel : uint32_t { IRMan = 0, Lirc = 1, Receiver = 2 };

constexpr uint32_t DebugChannelBit(DebugChannel channel) { return 1u << static_cast<uint32_t>(channel); }
constexpr uint32_t kAllDebugChannels = 0x7;

// "+irman,+lirc,+receiver", "+all", "+all,-lirc": the channels a user asks for.
constexpr const char* kDebugChannelsVariable = "TOVARRA_DEBUG";
// "stderr": the lines go to standard error rather than through the host's trace facility.
constexpr const char* kDebugOutputVariable = "TOVARRA_DEBUG_OUTPUT";

// The channels that are on, one bit each. Read with one relaxed load: a line's channel is asked
// for before anything is formatted, so a channel that is off costs one predictable branch.
extern std::atomic<uint32_t> g_debugChannels;

inline bool DebugOn(DebugChannel channel) {
    return (g_debugChannels.load(std::memory_order_relaxed) & DebugChannelBit(channel)) != 0;
}

// Applies a comma-separated list to `channels`, left to right: "+name" (or "name") turns a channel
// on, "-name" off; "all" stands for every channel. Names are matched without regard to case and
// blanks around an item are ignored; an unknown name, or an empty item, changes nothing.
uint32_t ParseDebugChannels(std::string_view text, uint32_t channels = 0);

// Sets the channels that are on.
void SetDebugChannels(uint32_t channels);
uint32_t DebugChannels();

// Where the lines go. Without a sink they go through the host's trace facility, when it is on;
// with one, to the sink alone. A sink gets one whole line, ending in a line feed, per call, from
// any thread of the module.
using DebugSink = void (*)(const char* line, size_t size);
void SetDebugSink(DebugSink sink);
// The sink TOVARRA_DEBUG_OUTPUT=stderr chooses: each line with one write to standard error.
void WriteDebugLineToStandardError(const char* line, size_t size);

// Reads both variables anew: the channels from TOVARRA_DEBUG (all off when it is unset), and the
// standard-error sink when TOVARRA_DEBUG_OUTPUT says "stderr" (no sink otherwise). The module
// calls it as it creates each receiver, so a host (the command-line tool among them) may set the
// variables in its own environment before it creates one.
void ConfigureDebugChannelsFromEnvironment();

// Writes one line on `channel`, after the channel's name ("irman: ..."); the line feed is added.
// Callers ask DebugOn first, so an off channel formats nothing.
void DebugLine(DebugChannel channel, const char* format, ...) TOVARRA_PRINTF_FORMAT(2, 3);

// `text` between double quotes, at most `limit` bytes of it (then "..."), with control bytes and
// quotes shown as \xNN: a line read from a server, fit to be one line of its own.
std::string DebugQuoted(std::string_view text, size_t limit = 120);

}  // namespace drivers
