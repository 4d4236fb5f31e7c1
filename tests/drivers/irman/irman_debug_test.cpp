// The irman and receiver debug channels on the IRMan driver: the lines of each frame read, gated
// or broken, of each code bound or unbound, and of each opening; the host's trace unchanged while
// they are off. Fake serial system, fake clock.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "keymap/key_vocabulary.h"
#include "platform/text.h"
#include "tests/drivers/irman/irman_test_support.h"
#include "tests/support/debug_capture.h"
#include "tests/support/scoped_env.h"

namespace {

// The first byte is the lowest of the code, so these six bytes read as 0xBC9A78563412. The key
// file splits that into 78563412 for the first four bytes and BC9A for the last two.
const std::vector<uint8_t> kPlay = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};

// Binary mode keeps the line ends as written. A file that cannot be opened gives an empty string,
// which then fails the comparison with the expected trace.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class IRManDebugTest : public IRManFixture {
protected:
    // Binds kPlay's code to IRVK_PLAY in the receiver the driver delivers to.
    void LoadKeys() {
        const std::string path = m_settings.Dir().File("keys.txt");
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before SetFilename is given its name.
        std::ofstream(path, std::ios::binary) << "IRVK_PLAY 78563412 BC9A\n";
        BSTR name = nullptr;
        ASSERT_EQ(platform::FileNameToBstr(path, &name), S_OK);
        ASSERT_EQ(m_receiver->SetFilename(name), S_OK);
        SysFreeString(name);
    }
    // Starts, sends a bound code, the same one 120 ms later, then a broken frame and an unbound
    // code, and stops.
    void Run() {
        StartRunning();
        SendCode(0, kPlay);
        SendCode(120, kPlay);
        // Both delays count from the same moment, so 200 ms lie between the bursts. That exceeds
        // the 50 ms a fragment may wait: the two bytes are dropped, and the six that follow start
        // a new frame.
        m_fake.Send("COM1", {{600, {0x44, 0x33}}, {800, {0x44, 0x33, 0x22, 0x11, 0, 0}}});
        // Idle means the reader is blocked with nothing left to arrive. Stopping before that could
        // cut off the end of the script.
        ASSERT_TRUE(m_fake.WaitIdle());
        m_driver->Stop();
    }
};

}  // namespace

TEST_F(IRManDebugTest, EachFrameIsReadThenGatedOrDispatchedBoundOrUnbound) {
    LoadKeys();
    DebugCapture capture;
    Run();
    // The key code is looked up rather than written out, so the expected line follows the
    // vocabulary.
    const std::string play = "IRVK_PLAY (key code " + std::to_string(keymap::KeyCodeFromName("IRVK_PLAY")) + ")";
    // Ten lines: one for the opening, three for the delivered code, two for its repeat, which the
    // gate keeps from the receiver, one for the fragment and three for the unbound code.
    const std::vector<std::string> expected = {
        "irman: COM1: opened; the device answered OK",
        "irman: read 12 34 56 78 9A BC (code 0xBC9A78563412)",
        "receiver: dispatching 0xBC9A78563412",
        "receiver: 0xBC9A78563412 bound to " + play + "; no key listener",
        "irman: read 12 34 56 78 9A BC (code 0xBC9A78563412)",
        "irman: gated 0xBC9A78563412: 120 ms since the last delivery (the gate is 500 ms)",
        "irman: discarded a fragment of 2 byte(s) (44 33): nothing came for 50 ms",
        "irman: read 44 33 22 11 00 00 (code 0x000011223344)",
        "receiver: dispatching 0x000011223344",
        "receiver: 0x000011223344 unbound; no key listener",
    };
    EXPECT_EQ(capture.Lines(), expected);
}

TEST_F(IRManDebugTest, OnlyTheChannelsAskedForWrite) {
    DebugCapture capture(drivers::DebugChannelBit(drivers::DebugChannel::Receiver));
    Run();
    for (const std::string& line : capture.Lines()) EXPECT_EQ(line.rfind("receiver: ", 0), 0u) << line;
    // Two codes get past the gate, each with a dispatching line and an outcome line. The gated
    // code and the fragment never reach the receiver.
    EXPECT_EQ(capture.Lines().size(), 4u);
}

TEST_F(IRManDebugTest, EachOpeningSaysWhetherTheDeviceAnsweredAndWhyNot) {
    struct Case {
        uint32_t option;  // COM1 to COM4
        std::function<void(FakeSerial&)> device;
        std::vector<std::string> lines;
    };
    // Each case has a port of its own, because the faults set on the shared fake stay in place for
    // the cases after it.
    const Case cases[] = {
        {0, [](FakeSerial& f) { f.FailOpen("COM1"); }, {"irman: COM1: not opened: no such port or device"}},
        {1, [](FakeSerial& f) { f.SetAnswer("COM2", {}); }, {"irman: COM2: not opened: no answer to the handshake"}},
        {2,
         [](FakeSerial& f) {
             f.SetAnswer("COM3", {'N', 'O'});
         },
         {"irman: COM3: the handshake was answered 4E 4F, not OK", "irman: COM3: not opened: no device answered"}},
        {3,
         [](FakeSerial& f) { f.FailSetSettings("COM4"); },
         {"irman: COM4: not opened: cannot set the line settings"}},
    };
    DebugCapture capture(drivers::DebugChannelBit(drivers::DebugChannel::IRMan));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.back());
        c.device(m_fake);
        SetOptionSetting(static_cast<int32_t>(c.option));
        // Cleared just before the start, so that the comparison covers this case's opening alone.
        capture.Clear();
        MakeDriver().Start(m_receiver);
        // All four failures give the host the same status text; only the debug lines tell them
        // apart.
        EXPECT_EQ(m_driver->GetStatus(), kNoDevice);
        EXPECT_EQ(capture.Lines(), c.lines);
        m_driver->Stop();
    }
}

TEST_F(IRManDebugTest, TheTraceIsUnchangedWhileTheChannelsAreOffAndCarriesTheirLinesWhenOn) {
    LoadKeys();
    const std::string hostLines = "IRManDriver: Starting\nIRManDriver: Stopping\n";
    {
        const std::string trace = m_settings.Dir().File("off.log");
        ScopedEnv tracing("TOVARRA_TRACE", trace);
        drivers::SetDebugChannels(0);
        Run();
        EXPECT_EQ(Slurp(trace), hostLines);
    }
    {
        // Channels on and no sink: the debug lines go through the trace, between the host's.
        const std::string trace = m_settings.Dir().File("on.log");
        ScopedEnv tracing("TOVARRA_TRACE", trace);
        // The last delivery time outlives a driver, and the first Run has just set it. Moved back
        // 100 seconds, it cannot gate the first code of this Run, which would change the number of
        // debug lines.
        irman::SetLastDeliveryTime(m_fake.TickCount() - 100000u);
        drivers::SetDebugChannels(drivers::kAllDebugChannels);
        Run();
        // The channel setting is not tied to a scope, so it is switched off by hand before the
        // trace is read.
        drivers::SetDebugChannels(0);
        std::istringstream lines(Slurp(trace));
        std::string host, line;
        size_t debugLines = 0;
        // Sorts the lines by prefix: the host's must add up to the same text as with the channels
        // off, while the debug lines are only counted.
        while (std::getline(lines, line)) {
            if (line.rfind("irman: ", 0) == 0 || line.rfind("receiver: ", 0) == 0)
                ++debugLines;
            else
                host += line + "\n";
        }
        EXPECT_EQ(host, hostLines);
        // The same script as in the first test, so the same ten lines.
        EXPECT_EQ(debugLines, 10u);
    }
}
