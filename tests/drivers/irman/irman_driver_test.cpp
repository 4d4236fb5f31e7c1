// The IRMan driver object: identity, options, and the exact port sequences of opening and
// stopping, on the fake serial system with a fake clock.
#include <gtest/gtest.h>

#include "platform/serial_port_map.h"
#include "tests/drivers/irman/irman_test_support.h"
#include "tests/support/temp_registry.h"

namespace {

using Log = std::vector<std::string>;

// Everything a successful opening does on COM1, in order.
const Log kOpening = {"event",   "open COM1", "get",       "set 9600 8N1 raw", "clr dtr",
                      "clr rts", "sleep 250", "set dtr",   "set rts",          "sleep 250",
                      "purge",   "sleep 2",   "write I",   "sleep 10",         "sleep 2",
                      "write R", "sleep 10",  "sleep 100", "readnow 2"};

// Takes the first log by value, so appending to it leaves shared constants such as kOpening
// unchanged.
Log Concat(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first n steps of kOpening, for an opening that breaks off early: Prefix(3) ends with "get",
// Prefix(4) with the "set 9600" step. n must not exceed the 19 entries of kOpening, or the range
// would run past its end.
Log Prefix(size_t n) { return Log(kOpening.begin(), kOpening.begin() + static_cast<long>(n)); }

using IRManDriverTest = IRManFixture;

TEST_F(IRManDriverTest, NameIdentityAndOptionNames) {
    drivers::IRManDriver d;
    EXPECT_EQ(d.GetIdentString(), "IRManDriverV1");
    EXPECT_EQ(d.GetIdent().Text(), "IRManDriverV1");
    EXPECT_EQ(d.GetName(), "IRMan Driver v1.0");
    EXPECT_TRUE(d.SupportsOptions());
    EXPECT_EQ(d.GetNumOptions(), 4u);
    // Options 0 to 3 have names. Index 4 is the first one past the end, and the two largest values
    // check that an index with the top bit set is not taken for a negative number that passes a
    // range check.
    const std::pair<uint32_t, const char*> names[] = {{0, "COM1:"},
                                                      {1, "COM2:"},
                                                      {2, "COM3:"},
                                                      {3, "COM4:"},
                                                      {4, "Unknown!"},
                                                      {9, "Unknown!"},
                                                      {0x80000000u, "Unknown!"},
                                                      {0xFFFFFFFFu, "Unknown!"}};
    for (const auto& [index, name] : names) EXPECT_STREQ(d.GetOptionName(index), name) << index;
}

TEST_F(IRManDriverTest, NothingHappensBeforeStart) {
    {
        // The inner scope destroys the driver before the log is read, so the check comes after the
        // destructor as well as after Stop.
        drivers::IRManDriver d;
        EXPECT_EQ(d.GetStatus(), "");
        EXPECT_FALSE(d.IsInitialised());
        d.Stop();
        EXPECT_EQ(d.GetStatus(), "");
    }
    EXPECT_EQ(m_fake.Log(), Log{});
}

// One driver object sees each new setting, so the value is not cached. It is not checked against
// the four options either: 7 comes back as 7, and -3 comes back as its unsigned form, 0xFFFFFFFD.
TEST_F(IRManDriverTest, OptionIsReadFromTheStoreOnEveryCall) {
    drivers::IRManDriver d;
    SetOptionSetting(2);
    EXPECT_EQ(d.GetOption(), 2u);
    SetOptionSetting(7);
    EXPECT_EQ(d.GetOption(), 7u);
    SetOptionSetting(-3);
    EXPECT_EQ(d.GetOption(), static_cast<uint32_t>(-3));
}

// With only the older setting present, the option is that port number minus one: 3 gives 2 and 1
// gives 0. Port 0 wraps around to 0xFFFFFFFF, which is also the result when neither setting
// exists.
TEST(IRManOptionFallback, OlderPortNumberMinusOne) {
    struct Case {
        bool older;
        int32_t port;
        uint32_t expected;
    };
    const Case cases[] = {{true, 3, 2}, {true, 1, 0}, {true, 0, 0xFFFFFFFFu}, {false, 0, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        TempSettings settings;
        if (c.older) GV_SetIntA("Remote Control", "Receiver Com Port Number", c.port);
        drivers::IRManDriver d;
        EXPECT_EQ(d.GetOption(), c.expected) << c.port;
    }
}

#ifndef _WIN32  // POSIX only: on Windows the system maps COM port names to devices
// The import belongs to Start. A start that finds no section leaves no map behind, so a later
// start can still import; once a map exists, later edits of the section have no effect.
TEST_F(IRManDriverTest, AnOlderPortsSectionIsImportedOnceIntoTheLastingMap) {
    TempRegistry registry;
    MakeDriver();
    // Without a [Ports] section no map is made.
    m_driver->Start(m_receiver);
    ASSERT_TRUE(m_status.WaitFor(kRunning));
    m_driver->Stop();
    EXPECT_FALSE(platform::SerialPortMapExists());

    const std::string older = "/dev/ttyUSB7", unopenable = "/dev/ttyUSB9";
    ASSERT_TRUE(GV_SetTStringA("Ports", "COM2", &older));
    ASSERT_TRUE(GV_SetTStringA("Ports", "COM12", &unopenable));  // no port the driver opens
    m_driver->Start(m_receiver);
    m_driver->Stop();
    // COM2 takes the imported path. COM12 was in the section too but keeps the default device,
    // whose number is one less than the port's: COM12 gives ttyS11, as COM3 gives ttyS2 below.
    EXPECT_EQ(platform::SerialDevicePath("COM2"), older);
    EXPECT_EQ(platform::SerialDevicePath("COM12"), "/dev/ttyS11");

    // Once the map exists, the section no longer counts.
    const std::string later = "/dev/ttyUSB8";
    ASSERT_TRUE(GV_SetTStringA("Ports", "COM2", &later));
    ASSERT_TRUE(GV_SetTStringA("Ports", "COM3", &later));
    m_driver->Start(m_receiver);
    m_driver->Stop();
    EXPECT_EQ(platform::SerialDevicePath("COM2"), older);
    EXPECT_EQ(platform::SerialDevicePath("COM3"), "/dev/ttyS2");
}
#endif

TEST_F(IRManDriverTest, SuccessfulOpeningAndStop) {
    MakeDriver();
    const uint32_t before = m_fake.TickCount();
    m_driver->Start(m_receiver);
    ASSERT_TRUE(m_status.WaitFor(kRunning));
    EXPECT_EQ(m_fake.Log(), kOpening);
    // The fake clock moves by the sleeps in kOpening alone: 250 + 250 + 2 + 10 + 2 + 10 + 100 =
    // 624.
    EXPECT_EQ(m_fake.TickCount() - before, 624u);
    EXPECT_TRUE(m_driver->IsInitialised());
    EXPECT_EQ(m_driver->PortNumber(), 1);
    EXPECT_EQ(m_status.Texts(), (Log{kInitialising, kRunning}));

    m_fake.ClearLog();
    m_driver->Stop();
    // Both lines drop while the port is still open, then the port closes, and the wake event goes
    // last. No settings are written back on a normal stop.
    EXPECT_EQ(m_fake.Log(), (Log{"clr dtr", "clr rts", "close COM1", "release event"}));
    EXPECT_EQ(m_status.Texts(), (Log{kInitialising, kRunning, kNotRunning}));
    EXPECT_FALSE(m_driver->IsInitialised());
    EXPECT_FALSE(m_driver->ReaderActive());
    EXPECT_FALSE(m_fake.IsOpen("COM1"));

    // A second stop finds nothing to do.
    m_fake.ClearLog();
    m_driver->Stop();
    EXPECT_EQ(m_fake.Log(), Log{});
    // Still the three texts from before: the second stop does not report "not running" again.
    EXPECT_EQ(m_status.Texts().size(), 3u);
}

// The port number is the option plus one, and only its last digit goes into the name. Option 9
// makes port 10 and so "COM0"; option 11 makes port 12 and so "COM2". Option 4 has no name in the
// option list, yet it opens COM5.
TEST_F(IRManDriverTest, PortNameUsesTheLastDigitOfThePortNumber) {
    const std::pair<int32_t, const char*> cases[] = {{0, "COM1"}, {3, "COM4"}, {9, "COM0"}, {11, "COM2"}, {4, "COM5"}};
    for (const auto& [option, name] : cases) {
        SetOptionSetting(option);
        MakeDriver();
        m_fake.ClearLog();
        m_driver->Start(m_receiver);
        const Log log = m_fake.Log();
        // Entry 0 is the wake event and entry 1 the open, so the log needs two entries before
        // log[1] may be read.
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[1], std::string("open ") + name) << option;
        // Destroys this driver before the next case changes the setting; what that adds to the log
        // is dropped by ClearLog on the next round.
        m_driver.reset();
    }
}

struct FailureCase {
    const char* what;
    // A plain function pointer, so the lambdas given for it cannot capture. It gets the fake and
    // the driver because some failures are set on the port and one on the driver itself.
    void (*arrange)(FakeSerial&, RecordingIRManDriver&);
    Log log;
    // "Running" is said before the reader is started, so that Start returns with the status in
    // place; a reader that then cannot start takes it back.
    Log statuses = {kInitialising, kNoDevice};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class IRManOpeningFailure : public IRManFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(IRManOpeningFailure, ClosesEverythingAndReportsNoDevice) {
    const FailureCase& c = GetParam();
    MakeDriver();
    // Runs between making the driver and starting it: FailThreadStart needs an existing driver,
    // and each failure must be in place before the opening begins.
    c.arrange(m_fake, *m_driver);
    m_driver->Start(m_receiver);
    // No wait is needed here: a failed opening has run its whole cleanup by the time Start
    // returns.
    EXPECT_EQ(m_fake.Log(), c.log);
    EXPECT_FALSE(m_driver->IsInitialised());
    EXPECT_FALSE(m_driver->ReaderActive());
    EXPECT_FALSE(m_fake.IsOpen("COM1"));
    EXPECT_EQ(m_status.Texts(), c.statuses);

    // Stop after a failed opening touches neither the port nor the status.
    m_fake.ClearLog();
    m_driver->Stop();
    EXPECT_EQ(m_fake.Log(), Log{});
    EXPECT_EQ(m_driver->GetStatus(), kNoDevice);
}

const Log kClose = {"close COM1", "release event"};
const Log kLowerLines = {"clr dtr", "clr rts"};
// Expected only where the port was already set to 9600 and the answer was then refused. It is
// missing when reading or applying the settings fails, and also when the answer was right but the
// reader could not start.
const Log kRestore = {"set 2400 7E2 dtrctl rtsctl"};

// Each log is the part of the opening that ran, followed by its cleanup. The wake event is made
// before the port is chosen, so even NoPortSelected has to release it. The lambda at the end turns
// `what` into the test name, so each `what` must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Paths, IRManOpeningFailure,
    ::testing::Values(
        FailureCase{"NoPortSelected", [](FakeSerial&, RecordingIRManDriver&) { SetOptionSetting(-1); },
                    Log{"event", "release event"}},
        FailureCase{"OpenFails", [](FakeSerial& f, RecordingIRManDriver&) { f.FailOpen("COM1"); },
                    Log{"event", "open COM1 failed", "release event"}},
        FailureCase{"SettingsCannotBeRead", [](FakeSerial& f, RecordingIRManDriver&) { f.FailGetSettings("COM1"); },
                    Concat(Concat(Prefix(3), kLowerLines), kClose)},
        FailureCase{"SettingsCannotBeApplied", [](FakeSerial& f, RecordingIRManDriver&) { f.FailSetSettings("COM1"); },
                    Concat(Concat(Prefix(4), kLowerLines), kClose)},
        FailureCase{"WrongAnswer",
                    [](FakeSerial& f, RecordingIRManDriver&) {
                        // Two bytes arrive but are wrong: the settings go back first and the lines
                        // drop after that. OneByteAnswer and NoAnswer, where too few bytes arrive,
                        // expect these two steps the other way round.
                        f.SetAnswer("COM1", {'N', 'O'});
                    },
                    Concat(Concat(Concat(kOpening, kRestore), kLowerLines), kClose)},
        // Each byte of "OK" is checked on its own: one right byte does not pass.
        FailureCase{"FirstByteWrong",
                    [](FakeSerial& f, RecordingIRManDriver&) {
                        f.SetAnswer("COM1", {'o', 'K'});
                    },
                    Concat(Concat(Concat(kOpening, kRestore), kLowerLines), kClose)},
        FailureCase{"SecondByteWrong",
                    [](FakeSerial& f, RecordingIRManDriver&) {
                        f.SetAnswer("COM1", {'O', 'k'});
                    },
                    Concat(Concat(Concat(kOpening, kRestore), kLowerLines), kClose)},
        FailureCase{"BytesSwapped",
                    [](FakeSerial& f, RecordingIRManDriver&) {
                        // Both right bytes are present here, so only a check of their order can
                        // refuse this answer.
                        f.SetAnswer("COM1", {'K', 'O'});
                    },
                    Concat(Concat(Concat(kOpening, kRestore), kLowerLines), kClose)},
        FailureCase{"OneByteAnswer", [](FakeSerial& f, RecordingIRManDriver&) { f.SetAnswer("COM1", {'O'}); },
                    Concat(Concat(Concat(kOpening, kLowerLines), kRestore), kClose)},
        FailureCase{"NoAnswer", [](FakeSerial& f, RecordingIRManDriver&) { f.SetAnswer("COM1", {}); },
                    Concat(Concat(Concat(kOpening, kLowerLines), kRestore), kClose)},
        FailureCase{"ReaderThreadCannotStart", [](FakeSerial&, RecordingIRManDriver& d) { d.FailThreadStart(); },
                    Concat(Concat(kOpening, kLowerLines), kClose), Log{kInitialising, kRunning, kNoDevice}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.what); });

TEST_F(IRManDriverTest, EventThatCannotBeCreatedEndsTheOpeningUntouched) {
    MakeDriver();
    m_fake.FailEvents();
    m_driver->Start(m_receiver);
    EXPECT_EQ(m_fake.Log(), Log{"event failed"});
    // Unlike the failures in the table above, this one never reports kNoDevice: the status stays
    // at "initialising".
    EXPECT_EQ(m_status.Texts(), Log{kInitialising});
    EXPECT_FALSE(m_driver->IsInitialised());
}

TEST_F(IRManDriverTest, SetOptionSavesAndRestartsOnTheNewPort) {
    StartRunning();
    m_fake.ClearLog();
    m_status.Clear();
    m_driver->SetOption(1);
    // Starts at a value the test does not expect, so a read that leaves it alone cannot pass for a
    // stored 1.
    int32_t stored = -1;
    EXPECT_TRUE(GV_GetIntA("Remote Control", "IRMan Driver Option", &stored));
    EXPECT_EQ(stored, 1);
    ASSERT_TRUE(m_status.WaitFor(kRunning));
    Log expected = {"clr dtr", "clr rts", "close COM1", "release event", "event", "open COM2"};
    // Skips "event" and "open COM1", which are already listed above with COM2 in place of COM1;
    // the other steps do not name the port.
    expected.insert(expected.end(), kOpening.begin() + 2, kOpening.end());
    EXPECT_EQ(m_fake.Log(), expected);
    EXPECT_EQ(m_status.Texts(), (Log{kNotRunning, kInitialising, kRunning}));
    EXPECT_TRUE(m_driver->IsInitialised());
    EXPECT_EQ(m_driver->PortNumber(), 2);

    // Codes now come from COM2 and reach the same receiver.
    m_fake.Send("COM2", 0, {1, 2, 3, 4, 5, 6});
    // The reader runs on its own thread, so the delivery can be counted only once it has dealt
    // with the bytes. Six bytes make one code and one delivery.
    ASSERT_TRUE(m_fake.WaitIdle());
    EXPECT_EQ(m_driver->Deliveries().size(), 1u);
}

TEST_F(IRManDriverTest, SetOptionAfterAFailedOpeningTriesAgainAtOnce) {
    MakeDriver();
    m_fake.SetAnswer("COM1", {});
    m_driver->Start(m_receiver);
    EXPECT_FALSE(m_driver->IsInitialised());
    m_fake.SetAnswer("COM1", {'O', 'K'});
    m_fake.ClearLog();
    m_driver->SetOption(0);  // the same index: still a restart
    ASSERT_TRUE(m_status.WaitFor(kRunning));
    // The log begins with the opening itself, with no lowering or closing before it, because the
    // failed opening had already given everything back.
    EXPECT_EQ(m_fake.Log(), kOpening);
    EXPECT_TRUE(m_driver->IsInitialised());
}

TEST_F(IRManDriverTest, DetachWakesTheReaderAndTheDestructorFinishesTheStop) {
    StartRunning();
    m_fake.ClearLog();
    // Only wakes the reader, which then reports "not running" by itself. The port stays open until
    // the destructor runs the same four closing steps as Stop.
    m_driver->Detach();
    ASSERT_TRUE(m_status.WaitFor(kNotRunning));
    EXPECT_EQ(m_fake.Log(), Log{});  // Detach does not wait and closes nothing
    m_driver.reset();
    EXPECT_EQ(m_fake.Log(), (Log{"clr dtr", "clr rts", "close COM1", "release event"}));
}

TEST_F(IRManDriverTest, OptionChangedFromAListenerOnTheReaderThread) {
    MakeDriver();
    // Delivery happens on the reader thread, so this SetOption runs there and asks for a stop of
    // the very thread it is on.
    m_driver->OnDelivery([this] { m_driver->SetOption(1); });
    StartRunning();
    m_fake.Send("COM1", 0, {1, 2, 3, 4, 5, 6});
    // The reader cannot wait for itself: it ends, and nothing is opened from its thread.
    ASSERT_TRUE(m_status.WaitFor(kNotRunning));
    EXPECT_FALSE(m_driver->IsInitialised());
    EXPECT_FALSE(m_fake.IsOpen("COM2"));
    int32_t stored = -1;
    EXPECT_TRUE(GV_GetIntA("Remote Control", "IRMan Driver Option", &stored));
    // The new option is saved even though the restart was not carried out, which is why the next
    // Start opens COM2.
    EXPECT_EQ(stored, 1);

    // The next start from the host's thread finishes the old reader and opens the new port.
    m_driver->OnDelivery(nullptr);
    m_fake.ClearLog();
    m_driver->Start(m_receiver);
    // Waits for the second "running": the status log was not cleared and still holds the one from
    // StartRunning.
    ASSERT_TRUE(m_status.WaitFor(kRunning, 2));
    const auto log = m_fake.Log();
    // Guards the range below, which would run past the end of a shorter log.
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(Log(log.begin(), log.begin() + 6),
              (Log{"clr dtr", "clr rts", "close COM1", "release event", "event", "open COM2"}));
    EXPECT_TRUE(m_driver->IsInitialised());
}

TEST_F(IRManDriverTest, HostSetOptionAfterAStopOnTheReaderThreadDeliversToTheReceiverAgain) {
    MakeDriver();
    // Stops the driver from its own reader thread on the first code. The hook is removed before
    // the next code is sent, or that code would stop the driver again.
    m_driver->OnDelivery([this] { m_driver->SetOption(1); });
    StartRunning();
    m_fake.Send("COM1", 0, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(m_status.WaitFor(kNotRunning));
    m_driver->OnDelivery(nullptr);
    // The stop on the reader thread cleared the back-pointer; the host's restart still has the
    // receiver the driver was started with.
    m_driver->SetOption(0);
    ASSERT_TRUE(m_status.WaitFor(kRunning, 2));
    EXPECT_TRUE(m_driver->IsInitialised());
    EXPECT_TRUE(m_fake.IsOpen("COM1"));
    ASSERT_TRUE(m_fake.WaitIdle());
    SendCode(600);
    // One delivery from before the stop and one from after the restart: the same driver object
    // keeps the list across both.
    EXPECT_EQ(m_driver->Deliveries().size(), 2u);
    EXPECT_TRUE(m_driver->ReaderActive());
}

TEST_F(IRManDriverTest, EachDriverHasItsOwnLink) {
    StartRunning();
    RecordingIRManDriver second(&m_fake);
    // Changes the stored option while the first driver is running. The second driver reads it at
    // its start and opens COM2; the first stays on COM1.
    SetOptionSetting(1);
    second.Start(m_receiver);
    ASSERT_TRUE(m_fake.WaitIdle(2));
    EXPECT_TRUE(m_driver->IsInitialised());
    EXPECT_TRUE(second.IsInitialised());

    // The second opening left the first reader on its port.
    m_fake.Send("COM1", 0, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(m_fake.WaitIdle(2));
    m_fake.Send("COM2", 600, {6, 5, 4, 3, 2, 1});
    ASSERT_TRUE(m_fake.WaitIdle(2));
    ASSERT_EQ(m_driver->Deliveries().size(), 1u);
    // `low` holds the first four bytes of a code with the first byte lowest: 1, 2, 3, 4 give
    // 0x04030201, and 6, 5, 4, 3 give 0x03040506 for the other driver. Different bytes on each
    // port show that neither driver received the other's code.
    EXPECT_EQ(m_driver->Deliveries()[0].low, 0x04030201u);
    ASSERT_EQ(second.Deliveries().size(), 1u);
    EXPECT_EQ(second.Deliveries()[0].low, 0x03040506u);
    second.Stop();
    EXPECT_TRUE(m_fake.IsOpen("COM1"));
    EXPECT_TRUE(m_driver->IsInitialised());
}

// A status listener that acts on the thread that reported "running", then records the text.
class ActingStatus final : public DriverStatusCallback {
public:
    explicit ActingStatus(std::function<void()> onRunning) : m_onRunning(std::move(onRunning)) {}
    void OnDriverStatus(const char* text) override {
        // The action comes before the recording, so once a wait for kRunning on `log` returns, the
        // action has finished and its effects can be checked.
        if (std::string(text) == kRunning) m_onRunning();
        log.OnDriverStatus(text);
    }
    StatusLog log;

private:
    std::function<void()> m_onRunning;
};

TEST_F(IRManDriverTest, ListenerHearingRunningFindsTheDriverInitialised) {
    MakeDriver();
    std::atomic<int> initialised{0}, asked{0};
    ActingStatus listener([&] {
        ++asked;
        if (m_driver->IsInitialised()) ++initialised;
    });
    // Declared after the listener and so destroyed before it, also when an ASSERT leaves the test
    // early; the driver holds a pointer to that listener.
    const StopFirst stopFirst{this};
    m_driver->SetStatusCallback(&listener);
    // Repeated, since the reader reports "running" while the opening thread may still be busy.
    for (int i = 1; i <= 20; ++i) {
        m_driver->Start(m_receiver);
        // The log grows over all the rounds, so round i waits for the i-th "running"; waiting for
        // just one would return at once from the second round on.
        ASSERT_TRUE(listener.log.WaitFor(kRunning, static_cast<size_t>(i)));
        EXPECT_EQ(initialised.load(), i);
        m_driver->Stop();
    }
    // Exactly one "running" for each of the 20 starts; a repeated report would raise this count.
    EXPECT_EQ(asked.load(), 20);
}

TEST_F(IRManDriverTest, StopFromTheRunningListenerLeavesTheDriverStopped) {
    MakeDriver();
    // Calls Stop from inside the status callback, while Start is still on the stack.
    ActingStatus listener([&] { m_driver->Stop(); });
    const StopFirst stopFirst{this};
    m_driver->SetStatusCallback(&listener);
    for (int i = 1; i <= 3; ++i) {
        // "Running" is heard inside Start, on its thread: the opening ends there, with no reader
        // and the device powered down and given back.
        m_driver->Start(m_receiver);
        EXPECT_FALSE(m_driver->IsInitialised()) << i;
        EXPECT_FALSE(m_driver->ReaderActive()) << i;
        EXPECT_FALSE(m_fake.IsOpen("COM1")) << i;
        EXPECT_EQ(listener.log.Texts().back(), kNotRunning) << i;
        m_driver->Stop();
        EXPECT_FALSE(m_fake.IsOpen("COM1"));
    }
    // Three texts a round, so the extra Stop in the loop reports nothing. The listener records
    // "running" only after its own Stop returns, so this order also shows that "not running" is
    // sent after the callback has ended, not from within that Stop.
    EXPECT_EQ(listener.log.Texts(), (Log{kInitialising, kRunning, kNotRunning, kInitialising, kRunning, kNotRunning,
                                         kInitialising, kRunning, kNotRunning}));
}

}  // namespace
