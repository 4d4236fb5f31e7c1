// The IRMan driver as the receiver's driver at index 1: selection by the persisted identity or
// the older port number, its options through IReceiver, and its trace lines.
#include <gtest/gtest.h>

#include "module/standard_drivers.h"
#include "platform/text.h"
#include "tests/drivers/irman/irman_test_support.h"
#include "tests/support/scoped_env.h"
#include "tovarra/com_ptr.h"

namespace {

using tovarra::ComPtr;

// Takes over the string: `b` is freed here, so a caller must not use or free it afterwards.
std::string Text(BSTR b) {
    std::string s = platform::WideToNarrow(b);
    SysFreeString(b);
    return s;
}

// Receivers are locals of the test bodies, so they are gone before the fake serial system and the
// temporary settings they run on.
class IRManReceiverTest : public ::testing::Test {
protected:
    // 100000 ms back is far beyond the 500 ms delivery gate. The subtraction is unsigned, so it
    // stays right even if it wraps.
    void SetUp() override { irman::SetLastDeliveryTime(m_fake.TickCount() - 100000u); }
    // A receiver with the standard drivers, its IRMan reader (if any) running.
    ComPtr<receiver::CReceiver> Create() {
        return ComPtr<receiver::CReceiver>(new receiver::CReceiver(com_server::MakeStandardDrivers));
    }
    std::string Status(const ComPtr<receiver::CReceiver>& r) {
        BSTR b = nullptr;
        EXPECT_EQ(r->GetDriverStatus(&b), S_OK);
        return Text(b);
    }
    ULONG Current(const ComPtr<receiver::CReceiver>& r) {
        // 99 is no driver's index, so a call that reports success without writing its result still
        // fails the caller's comparison.
        ULONG index = 99;
        EXPECT_EQ(r->GetDriver(&index), S_OK);
        return index;
    }
    // Waits until the IRMan reader on `port` waits for codes.
    void WaitRunning() { ASSERT_TRUE(m_fake.WaitIdle()); }

    TempSettings m_settings;
    FakeSerial m_fake;
    // Declared after `m_fake`, which it refers to, so it is destroyed first.
    FakeSerialScope m_scope{m_fake};
};

TEST_F(IRManReceiverTest, InputDriverSettingSelectsAndStartsIt) {
    const std::string ident = "IRManDriverV1";
    // The settings have to be in place before Create(), because the receiver picks and starts its
    // driver from them without any further call.
    ASSERT_TRUE(GV_SetTStringA("Remote Control", "Input Driver", &ident));
    SetOptionSetting(0);
    ComPtr<receiver::CReceiver> r = Create();
    WaitRunning();
    EXPECT_EQ(Current(r), 1u);
    EXPECT_EQ(r->InitOK(), S_OK);
    EXPECT_EQ(Status(r), kRunning);
    EXPECT_TRUE(m_fake.IsOpen("COM1"));
    m_fake.ClearLog();
    r.Reset();
    // Teardown detached the reader, then the destructor powered down and closed the port.
    EXPECT_EQ(m_fake.Log(), (std::vector<std::string>{"clr dtr", "clr rts", "close COM1", "release event"}));
}

TEST_F(IRManReceiverTest, OlderPortNumberSelectsItAndNamesThePort) {
    // The older number counts from one and the option from zero: 2 means COM2, which is option 1.
    GV_SetIntA("Remote Control", "Receiver Com Port Number", 2);
    ComPtr<receiver::CReceiver> r = Create();
    WaitRunning();
    EXPECT_EQ(Current(r), 1u);
    EXPECT_TRUE(m_fake.IsOpen("COM2"));
    ULONG option = 0;
    EXPECT_EQ(r->GetDriverOption(&option), S_OK);
    EXPECT_EQ(option, 1u);
    // Released before the settings are read, so a write during teardown would be caught too.
    r.Reset();
    std::string stored;
    EXPECT_FALSE(GV_GetTStringA("Remote Control", "Input Driver", &stored));  // nothing written back
}

TEST_F(IRManReceiverTest, NegativeOlderPortNumberSelectsItButOpensNothing) {
    GV_SetIntA("Remote Control", "Receiver Com Port Number", -1);
    ComPtr<receiver::CReceiver> r = Create();
    // No WaitRunning() here: no port is opened, so the status can be checked straight away.
    EXPECT_EQ(Current(r), 1u);
    EXPECT_EQ(r->InitOK(), S_FALSE);
    EXPECT_EQ(Status(r), kNoDevice);
}

TEST_F(IRManReceiverTest, OptionsThroughTheReceiver) {
    ComPtr<receiver::CReceiver> r = Create();  // no settings: the null driver
    EXPECT_EQ(r->SetDriver(1), S_OK);
    std::string stored;
    EXPECT_TRUE(GV_GetTStringA("Remote Control", "Input Driver", &stored));
    EXPECT_EQ(stored, "IRManDriverV1");
    BSTR name = nullptr;
    ASSERT_EQ(r->GetDriverInfo(1, &name), S_OK);
    EXPECT_EQ(Text(name), "IRMan Driver v1.0");
    EXPECT_EQ(r->SupportsDriverOptions(), S_OK);
    ULONG count = 0;
    EXPECT_EQ(r->GetNumDriverOptions(&count), S_OK);
    EXPECT_EQ(count, 4u);
    const char* const names[] = {"COM1:", "COM2:", "COM3:", "COM4:"};
    for (ULONG i = 0; i < 4; ++i) {
        BSTR b = nullptr;
        ASSERT_EQ(r->GetDriverOptionInfo(i, &b), S_OK);
        EXPECT_EQ(Text(b), names[i]);
    }
    // Stays null through the refused call, which shows that the output was not written and leaves
    // no string to free.
    BSTR untouched = nullptr;
    EXPECT_EQ(r->GetDriverOptionInfo(4, &untouched), E_INVALIDARG);
    EXPECT_EQ(untouched, nullptr);

    const char* const ports[] = {"COM1", "COM2", "COM3", "COM4"};
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(r->SetDriverOption(i), S_OK);
        // Each option change moves the driver to another port, so the new reader must be waiting
        // before the port is checked.
        WaitRunning();
        EXPECT_TRUE(m_fake.IsOpen(ports[i])) << i;
        ULONG option = 99;
        EXPECT_EQ(r->GetDriverOption(&option), S_OK);
        EXPECT_EQ(option, i);
        EXPECT_EQ(r->InitOK(), S_OK);
    }
    m_fake.ClearLog();
    EXPECT_EQ(r->SetDriverOption(4), E_INVALIDARG);
    // The largest ULONG would be -1 if read as signed, and so would slip past a check of the upper
    // bound alone.
    EXPECT_EQ(r->SetDriverOption(0xFFFFFFFFu), E_INVALIDARG);
    EXPECT_EQ(m_fake.Log(), std::vector<std::string>{});  // refused before the driver was touched
    // COM4 is still open from the last round of the loop, option 3.
    EXPECT_TRUE(m_fake.IsOpen("COM4"));

    // Back to the null driver: the IRMan port is let go.
    EXPECT_EQ(r->SetDriver(0), S_OK);
    EXPECT_FALSE(m_fake.IsOpen("COM4"));
}

TEST_F(IRManReceiverTest, TraceLines) {
    TempDir dir;
    const std::string trace = dir.File("trace.log");
    ScopedEnv env("TOVARRA_TRACE", trace);
    { drivers::IRManDriver unstarted; }
    // The driver was never started, so this one line comes from its destructor.
    EXPECT_EQ(ReadFile(trace), "IRManDriver: Stopping\n");
    WriteFile(trace, "");
    // With option -1 no port is opened, so Start can do without a receiver.
    SetOptionSetting(-1);
    {
        drivers::IRManDriver d;
        d.Start(nullptr);
        d.Stop();
    }
    // The second "Stopping" comes from the destructor, which stops again after the explicit Stop.
    EXPECT_EQ(ReadFile(trace), "IRManDriver: Starting\nIRManDriver: Stopping\nIRManDriver: Stopping\n");
}

}  // namespace
