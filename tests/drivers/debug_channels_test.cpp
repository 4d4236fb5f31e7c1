// The debug channels: the list a user gives, where the lines go, and the quoting of server lines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "drivers/debug_channels.h"
#include "tests/support/debug_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_env.h"

namespace {

constexpr uint32_t kIRMan = DebugChannelBit(DebugChannel::IRMan);
constexpr uint32_t kLirc = DebugChannelBit(DebugChannel::Lirc);
constexpr uint32_t kReceiver = DebugChannelBit(DebugChannel::Receiver);

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Leaves every channel off and no sink, whatever a test configured.
struct ChannelsOffAfter {
    ~ChannelsOffAfter() {
        SetDebugChannels(0);
        SetDebugSink(nullptr);
    }
};

}  // namespace

TEST(DebugChannels, TheListTurnsChannelsOnAndOffLeftToRight) {
    struct Case {
        const char* text;
        uint32_t before;
        uint32_t after;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"+irman", 0, kIRMan},
        {"+irman,+lirc,+receiver", 0, kAllDebugChannels},
        {"+all", 0, kAllDebugChannels},
        {"+all,-lirc", 0, kIRMan | kReceiver},
        {"-irman,+irman", 0, kIRMan},
        {"+irman,-irman", 0, 0},
        {"receiver", 0, kReceiver},  // no sign: on
        {"+IRMan,+LIRC", 0, kIRMan | kLirc},
        {" +lirc , +receiver ", 0, kLirc | kReceiver},
        {"+bogus,+lirc,+irmanx,+", 0, kLirc},  // unknown names change nothing
        {",,", kLirc, kLirc},
        {"-all", kAllDebugChannels, 0},
        {"-receiver", kAllDebugChannels, kIRMan | kLirc},
        {"+all,-irman,-lirc,-receiver", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDebugChannels(c.text, c.before), c.after);
    }
}

TEST(DebugChannels, TheEnvironmentSetsTheChannelsAndWhereTheLinesGo) {
    const ChannelsOffAfter off;
    TempDir dir;
    const std::string trace = dir.File("trace.log");
    ScopedEnv tracing("TOVARRA_TRACE", trace);
    {
        ScopedEnv channels(kDebugChannelsVariable, "+all,-lirc");
        ScopedEnv output(kDebugOutputVariable, nullptr);
        ConfigureDebugChannelsFromEnvironment();
        EXPECT_EQ(DebugChannels(), kIRMan | kReceiver);
        EXPECT_TRUE(DebugOn(DebugChannel::IRMan));
        EXPECT_FALSE(DebugOn(DebugChannel::Lirc));
        // Without a sink, through the trace facility.
        DebugLine(DebugChannel::IRMan, "read %02X", 0x12);
        EXPECT_EQ(Slurp(trace), "irman: read 12\n");
    }
    {
        // To standard error: the trace file gets nothing.
        ScopedEnv channels(kDebugChannelsVariable, "+receiver");
        ScopedEnv output(kDebugOutputVariable, "stderr");
        ConfigureDebugChannelsFromEnvironment();
        EXPECT_EQ(DebugChannels(), kReceiver);
        testing::internal::CaptureStderr();
        DebugLine(DebugChannel::Receiver, "0x%012llX unbound", 0x11223344ull);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Slurp(trace), "irman: read 12\n");
#if !defined(_WIN32)
        EXPECT_EQ(err, "receiver: 0x000011223344 unbound\n");
#endif
    }
    {
        // Unset: every channel off again.
        ScopedEnv channels(kDebugChannelsVariable, nullptr);
        ConfigureDebugChannelsFromEnvironment();
        EXPECT_EQ(DebugChannels(), 0u);
    }
}

TEST(DebugChannels, ASinkTakesTheLinesInsteadOfTheTraceAndEachIsOneWholeLine) {
    TempDir dir;
    ScopedEnv tracing("TOVARRA_TRACE", dir.File("trace.log"));
    DebugCapture capture(kLirc);
    DebugLine(DebugChannel::Lirc, "connected to %s", "localhost:8765");
    DebugLine(DebugChannel::Receiver, "a channel that is off still writes when called");
    DebugLine(DebugChannel::Lirc, "%s", std::string(2000, 'x').c_str());  // cut, still one line
    const std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "lirc: connected to localhost:8765");
    EXPECT_EQ(lines[1], "receiver: a channel that is off still writes when called");
    EXPECT_EQ(lines[2].compare(0, 8, "lirc: xx"), 0);
    EXPECT_LT(lines[2].size(), 512u);
    EXPECT_EQ(Slurp(dir.File("trace.log")), "");
}

TEST(DebugChannels, QuotedTextShowsControlBytesAndIsCutAtItsLimit) {
    EXPECT_EQ(DebugQuoted("ffff 00 KEY_PLAY r"), "\"ffff 00 KEY_PLAY r\"");
    EXPECT_EQ(DebugQuoted("a\tb\"c\\\x7F"), "\"a\\x09b\\x22c\\x5C\\x7F\"");
    EXPECT_EQ(DebugQuoted("abcdef", 4), "\"abcd\"...");
    EXPECT_EQ(DebugQuoted(""), "\"\"");
}
