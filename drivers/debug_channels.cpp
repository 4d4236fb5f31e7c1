// The debug channels' switches, their parser, and where their lines are written.
#include "drivers/debug_channels.h"

#include <cstdarg>
#include <cstdio>

#include "hostlibs/dravix/dravix.h"
#include "platform/environment.h"
#include "platform/file_store.h"

namespace drivers {

// Turns a textual channel list into a bit mask and writes formatted debug lines for the channels.
// The mask and the sink are separate atomics, so they can be changed while other threads write
// lines. Configuration stores the mask first and the sink second. DebugLine does not test the mask
// itself; it builds each line in a stack buffer and hands it to the sink or, without one, to the
// host's trace.
std::atomic<uint32_t> g_debugChannels{0};

namespace {

std::atomic<DebugSink> g_debugSink{nullptr};

struct ChannelName {
    const char* name;
    uint32_t bits;
};
// Names here must be lower case, because SameName folds only the user's text.
constexpr ChannelName kChannelNames[] = {
    {"irman", DebugChannelBit(DebugChannel::IRMan)},
    {"lirc", DebugChannelBit(DebugChannel::Lirc)},
    {"receiver", DebugChannelBit(DebugChannel::Receiver)},
    {"all", kAllDebugChannels},
};

const char* Prefix(DebugChannel channel) {
    switch (channel) {
        case DebugChannel::IRMan: return "irman: ";
        case DebugChannel::Lirc: return "lirc: ";
        case DebugChannel::Receiver: return "receiver: ";
    }
    return "";
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, const char* b) {
    const std::string_view name(b);
    if (a.size() != name.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != name[i]) return false;
    return true;
}

}  // namespace

// Starting from 0, "+all,-lirc" gives 0x7, then 0x7 & ~0x2 = 0x5; reversed, the list ends at 0x7.
uint32_t ParseDebugChannels(std::string_view text, uint32_t channels) {
    while (!text.empty()) {
        const size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        // Without a further comma the rest becomes empty, which ends the loop after this item.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
        while (!item.empty() && IsBlank(item.back())) item.remove_suffix(1);
        bool on = true;
        if (!item.empty() && (item.front() == '+' || item.front() == '-')) {
            on = item.front() == '+';
            // Blanks were trimmed before the sign, so "+ irman" leaves " irman" and matches
            // nothing.
            item.remove_prefix(1);
        }
        for (const ChannelName& known : kChannelNames) {
            if (!SameName(item, known.name)) continue;
            channels = on ? channels | known.bits : channels & ~known.bits;
            break;
        }
    }
    return channels;
}

void SetDebugChannels(uint32_t channels) {
    g_debugChannels.store(channels & kAllDebugChannels, std::memory_order_relaxed);
}

uint32_t DebugChannels() { return g_debugChannels.load(std::memory_order_relaxed); }

// The release store pairs with the acquire load in DebugLine.
void SetDebugSink(DebugSink sink) { g_debugSink.store(sink, std::memory_order_release); }

void WriteDebugLineToStandardError(const char* line, size_t size) { platform::files::WriteStandardError(line, size); }

void ConfigureDebugChannelsFromEnvironment() {
    std::string value;
    SetDebugChannels(platform::GetEnvironmentValue(kDebugChannelsVariable, &value) ? ParseDebugChannels(value) : 0);
    const bool toStandardError = platform::GetEnvironmentValue(kDebugOutputVariable, &value) && value == "stderr";
    SetDebugSink(toStandardError ? &WriteDebugLineToStandardError : nullptr);
}

void DebugLine(DebugChannel channel, const char* format, ...) {
    // Lines are short (a code, an endpoint, a quoted line of bounded length): a longer one is cut.
    char text[512];
    const int prefix = std::snprintf(text, sizeof text, "%s", Prefix(channel));
    va_list args;
    va_start(args, format);
    // The extra byte held back leaves room for the line feed: after "irman: " (7 bytes) the limit
    // is 504, terminator included.
    const int length = std::vsnprintf(text + prefix, sizeof text - static_cast<size_t>(prefix) - 1, format, args);
    va_end(args);
    if (length < 0) return;
    size_t size = static_cast<size_t>(prefix) + static_cast<size_t>(length);
    // vsnprintf returns the length the whole text would have had, so a cut line must be clamped:
    // the line feed then lands at index 510 and the terminator at 511.
    if (size > sizeof text - 2) size = sizeof text - 2;
    text[size++] = '\n';
    text[size] = '\0';

    // Loaded once, so the pointer tested is the pointer called even if the sink changes meanwhile.
    const DebugSink sink = g_debugSink.load(std::memory_order_acquire);
    if (sink != nullptr)
        sink(text, size);
    else if (DX_IsTraceEnabled())
        DX_TRACE("%s", text);
}

std::string DebugQuoted(std::string_view text, size_t limit) {
    std::string quoted = "\"";
    // The limit counts source bytes; an escaped byte takes four characters in the result.
    const size_t shown = text.size() > limit ? limit : text.size();
    for (size_t i = 0; i < shown; ++i) {
        // Unsigned, so bytes from 0x80 up pass through unchanged instead of comparing as negative
        // where char is signed.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            quoted += escape;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    quoted += '"';
    if (shown < text.size()) quoted += "...";
    return quoted;
}

}  // namespace drivers
