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

// Checks three things in turn: how a channel list changes a bit mask, where a debug line ends up,
// and how text from outside is quoted. The mask and the sink belong to the whole process, so a
// test that configures them has to put them back before the next one runs. The routing test sets
// environment variables, has them read by one configure call, writes a line, and then looks at the
// trace file and at standard error. Expected masks are built from the three one-channel values
// here, so the tests hold whichever bits the channels use.
constexpr uint32_t kIRMan = drivers::DebugChannelBit(drivers::DebugChannel::IRMan);
constexpr uint32_t kLirc = drivers::DebugChannelBit(drivers::DebugChannel::Lirc);
constexpr uint32_t kReceiver = drivers::DebugChannelBit(drivers::DebugChannel::Receiver);

// A file that cannot be opened gives an empty string, so a comparison with "" holds both for an
// empty trace file and for one that was never created.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Leaves every channel off and no sink, whatever a test configured.
struct ChannelsOffAfter {
    // Done in a destructor so that it also happens when a test leaves early.
    ~ChannelsOffAfter() {
        drivers::SetDebugChannels(0);
        drivers::SetDebugSink(nullptr);
    }
};

}  // namespace

TEST(DebugChannels, TheListTurnsChannelsOnAndOffLeftToRight) {
    struct Case {
        const char* text;
        uint32_t before;
        uint32_t after;
    };
    // Entries apply in order to the mask in before. "+all,-lirc" from 0 first sets all three bits,
    // then clears one, leaving IRMan and Receiver. Rows that start from a nonzero mask show that
    // the list edits it: ",," holds no entry and keeps kLirc.
    const Case cases[] = {
        {"", 0, 0},
        {"+irman", 0, kIRMan},
        {"+irman,+lirc,+receiver", 0, drivers::kAllDebugChannels},
        {"+all", 0, drivers::kAllDebugChannels},
        {"+all,-lirc", 0, kIRMan | kReceiver},
        {"-irman,+irman", 0, kIRMan},
        {"+irman,-irman", 0, 0},
        {"receiver", 0, kReceiver},  // no sign: on
        {"+IRMan,+LIRC", 0, kIRMan | kLirc},
        {" +lirc , +receiver ", 0, kLirc | kReceiver},
        {"+bogus,+lirc,+irmanx,+", 0, kLirc},  // unknown names change nothing
        {",,", kLirc, kLirc},
        {"-all", drivers::kAllDebugChannels, 0},
        {"-receiver", drivers::kAllDebugChannels, kIRMan | kLirc},
        {"+all,-irman,-lirc,-receiver", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(drivers::ParseDebugChannels(c.text, c.before), c.after);
    }
}

TEST(DebugChannels, TheEnvironmentSetsTheChannelsAndWhereTheLinesGo) {
    const ChannelsOffAfter off;
    TempDir dir;
    const std::string trace = dir.File("trace.log");
    // Stays set through all the blocks below, and the file is not emptied between them, so each
    // expected content includes the lines of earlier blocks.
    ScopedEnv tracing("TOVARRA_TRACE", trace);
    {
        ScopedEnv channels(drivers::kDebugChannelsVariable, "+all,-lirc");
        ScopedEnv output(drivers::kDebugOutputVariable, nullptr);
        // The variables must be set before this call, which is where they take effect.
        drivers::ConfigureDebugChannelsFromEnvironment();
        EXPECT_EQ(drivers::DebugChannels(), kIRMan | kReceiver);
        EXPECT_TRUE(drivers::DebugOn(drivers::DebugChannel::IRMan));
        EXPECT_FALSE(drivers::DebugOn(drivers::DebugChannel::Lirc));
        // Without a sink, through the trace facility.
        drivers::DebugLine(drivers::DebugChannel::IRMan, "read %02X", 0x12);
        EXPECT_EQ(Slurp(trace), "irman: read 12\n");
    }
    {
        // To standard error: the trace file gets nothing.
        ScopedEnv channels(drivers::kDebugChannelsVariable, "+receiver");
        ScopedEnv output(drivers::kDebugOutputVariable, "stderr");
        drivers::ConfigureDebugChannelsFromEnvironment();
        // The block before left IRMan and Receiver on. Getting Receiver alone shows that each
        // configuration starts from no channels, not from the mask in force.
        EXPECT_EQ(drivers::DebugChannels(), kReceiver);
        testing::internal::CaptureStderr();
        drivers::DebugLine(drivers::DebugChannel::Receiver, "0x%012llX unbound", 0x11223344ull);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Slurp(trace), "irman: read 12\n");
#if !defined(_WIN32)
        // Twelve digits are asked for and 0x11223344 has eight, so four zeros come first.
        EXPECT_EQ(err, "receiver: 0x000011223344 unbound\n");
#endif
    }
    {
        // Any other output named: through the trace, as without one.
        ScopedEnv channels(drivers::kDebugChannelsVariable, "+irman");
        ScopedEnv output(drivers::kDebugOutputVariable, "stdout");
        drivers::ConfigureDebugChannelsFromEnvironment();
        testing::internal::CaptureStderr();
        drivers::DebugLine(drivers::DebugChannel::IRMan, "read %02X", 0x34);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(Slurp(trace), "irman: read 12\nirman: read 34\n");
    }
    {
        // Unset: every channel off again.
        ScopedEnv channels(drivers::kDebugChannelsVariable, nullptr);
        drivers::ConfigureDebugChannelsFromEnvironment();
        EXPECT_EQ(drivers::DebugChannels(), 0u);
    }
}

TEST(DebugChannels, ASinkTakesTheLinesInsteadOfTheTraceAndEachIsOneWholeLine) {
    TempDir dir;
    ScopedEnv tracing("TOVARRA_TRACE", dir.File("trace.log"));
    // Only Lirc is given here, yet the Receiver line below is expected too: DebugLine does not
    // look at the mask, so a caller that wants silence must ask DebugOn first.
    DebugCapture capture(kLirc);
    drivers::DebugLine(drivers::DebugChannel::Lirc, "connected to %s", "localhost:8765");
    drivers::DebugLine(drivers::DebugChannel::Receiver, "a channel that is off still writes when called");
    drivers::DebugLine(drivers::DebugChannel::Lirc, "%s", std::string(2000, 'x').c_str());  // cut, still one line
    const std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "lirc: connected to localhost:8765");
    EXPECT_EQ(lines[1], "receiver: a channel that is off still writes when called");
    // Eight characters cover the six of "lirc: " and the first two of the long text, so the cut
    // takes the end of the line and not its prefix.
    EXPECT_EQ(lines[2].compare(0, 8, "lirc: xx"), 0);
    EXPECT_LT(lines[2].size(), 512u);
    EXPECT_EQ(Slurp(dir.File("trace.log")), "");
}

TEST(DebugChannels, QuotedTextShowsControlBytesAndIsCutAtItsLimit) {
    EXPECT_EQ(drivers::DebugQuoted("ffff 00 KEY_PLAY r"), "\"ffff 00 KEY_PLAY r\"");
    // The quote (0x22) and the backslash (0x5C) are printable but written as hex too, so neither
    // can be taken for the closing quote or the start of an escape.
    EXPECT_EQ(drivers::DebugQuoted("a\tb\"c\\\x7F"), "\"a\\x09b\\x22c\\x5C\\x7F\"");
    // The limit counts characters of the text, not the added quotes. The dots stand outside the
    // quotes, so a cut text differs from one that itself ends in dots.
    EXPECT_EQ(drivers::DebugQuoted("abcdef", 4), "\"abcd\"...");
    EXPECT_EQ(drivers::DebugQuoted(""), "\"\"");
}
