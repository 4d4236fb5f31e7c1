// The receiver's life and its driver methods: construction and selection from the settings,
// reference counting, teardown order, the results of every driver method, status listeners and
// the null driver's trace lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "drivers/null_ir_driver.h"
#include "module/standard_drivers.h"
#include "platform/text.h"
#include "receiver/module_lock.h"
#include "receiver/receiver.h"
#include "tests/receiver/recording_status.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_env.h"
#include "tovarra/com_object.h"

namespace {

// What the test drivers and listeners did, in order.
class EventLog {
public:
    // The lock lets drivers and listeners add events from any thread while the test takes them.
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    // Swaps the events out under the lock, so the log is empty afterwards and each call returns
    // just what happened since the last one. Tests also call it and drop the result, to forget the
    // events of construction before the step they check.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        out.swap(m_events);
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// TestDriver reports 3 options and bounds its name lookup by 3, so a change to the length of this
// array must be made in GetNumOptions and GetOptionName too.
const char* const kOptionNames[] = {"Option A", "Option B", "Option C"};

// A driver that records what the receiver asks of it. With options it offers three.
class TestDriver : public drivers::IRDriver {
public:
    // The log is kept by reference and written to even by the destructor, so it must outlive the
    // driver. With announce set, Start and Stop also set a status, which is how the listener tests
    // get a status change out of SetDriver.
    TestDriver(EventLog& log, std::string name, std::string ident, bool withOptions, bool announce)
        : m_log(log),
          m_name(std::move(name)),
          m_ident(std::move(ident)),
          m_withOptions(withOptions),
          m_announce(announce) {}
    ~TestDriver() override { m_log.Add(m_name + " destroyed"); }

    std::string GetName() override { return m_name; }
    std::string GetIdentString() override { return m_ident; }
    void Start(drivers::RawCodeSink* receiver) override {
        m_log.Add(m_name + " Start");
        // The pointer and the flag are set before SetStatus runs, so a status listener called from
        // there finds the driver already started. Stop does not reset the pointer.
        startedWith = receiver;
        m_initialised = true;
        if (m_announce) SetStatus(m_name + " running");
    }
    void Stop() override {
        m_log.Add(m_name + " Stop");
        m_initialised = false;
        if (m_announce) SetStatus(m_name + " stopped");
    }
    // Only logs: the driver stays initialised and sets no status, so a teardown by Detach can be
    // told from one by Stop.
    void Detach() override { m_log.Add(m_name + " Detach"); }
    bool IsInitialised() override { return m_initialised; }
    bool SupportsOptions() override { return m_withOptions; }
    uint32_t GetNumOptions() override { return m_withOptions ? 3 : 0; }
    const char* GetOptionName(uint32_t index) override { return index < 3 ? kOptionNames[index] : "out of range"; }
    uint32_t GetOption() override { return m_option; }
    // Logs and stores the index without checking it, so an index the receiver should have refused
    // shows up as an event. In the refusal test, SetDriverOption(3) must leave no "SetOption 3"
    // here.
    void SetOption(uint32_t index) override {
        m_log.Add(m_name + " SetOption " + std::to_string(index));
        m_option = index;
    }

    // Null until the first Start, which lets a test prove that a driver was never started as well
    // as which receiver it was given.
    drivers::RawCodeSink* startedWith = nullptr;

private:
    EventLog& m_log;
    std::string m_name, m_ident;
    bool m_withOptions, m_announce;
    bool m_initialised = false;
    uint32_t m_option = 0;
};

// A driver whose Start, Stop and SetOption fail to allocate while its flag is set.
class ThrowingDriver : public drivers::IRDriver {
public:
    // Holds a reference to the flag, not its value, so a test can switch failing on and off after
    // the receiver has taken the driver over. The flag must be a variable that outlives the
    // driver; a literal would leave a dangling reference.
    explicit ThrowingDriver(const bool& throwing) : m_throwing(throwing) {}
    std::string GetName() override { return "Throwing Driver"; }
    std::string GetIdentString() override { return "ThrowingV1"; }
    void Start(drivers::RawCodeSink*) override { Fail(); }
    void Stop() override { Fail(); }
    void Detach() override {}
    bool IsInitialised() override { return false; }
    bool SupportsOptions() override { return true; }
    // Together with SupportsOptions, one option makes index 0 valid, so SetDriverOption(0) passes
    // the range check and gets as far as the throwing SetOption.
    uint32_t GetNumOptions() override { return 1; }
    const char* GetOptionName(uint32_t) override { return "Only"; }
    void SetOption(uint32_t) override { Fail(); }

private:
    bool Fail() {
        if (m_throwing) throw std::bad_alloc();
        return true;
    }
    const bool& m_throwing;
};

// A listener object on the test's stack whose releases during teardown are recorded; its count
// starts with the test's own reference.
class CountingListener final : public tovarra::ComObject<IReceiverCallback, tovarra::Lifetime::OwnedByCreator> {
public:
    CountingListener(EventLog& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    // Logs first, then lets the base class count down and return the new count.
    ULONG STDMETHODCALLTYPE Release() override {
        if (recordReleases) m_log.Add(m_name + " released");
        return ComObject::Release();
    }
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver*, ULONG, ULONG) override { return S_OK; }

    // Off at first, so that only the releases after a test sets it are logged, not those during
    // registration.
    bool recordReleases = false;

private:
    EventLog& m_log;
    std::string m_name;
};

// Takes ownership of the string: the text is copied before the BSTR is freed, and the caller must
// not use or free b afterwards.
std::string TakeText(BSTR b) {
    std::string text = platform::WideToNarrow(b);
    SysFreeString(b);
    return text;
}

// Stands for "left untouched"; never dereferenced.
BSTR const kUntouchedBstr = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0x5a5a50));
// Preset for ULONG out-parameters. No driver index, count or option in these tests has this value,
// so finding it afterwards means that the call wrote nothing.
constexpr ULONG kUntouched = 0xDEADBEEF;

// Shared setup for the tests. The usual order is Persist, then Make, then the calls under test,
// then Release; TearDown does the last step if the test did not. The receiver owns the drivers,
// while the fixture keeps plain pointers to them that are valid only until Release.
class ReceiverSpine : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_receiver != nullptr) Release();
    }
    // Declared after a test's listeners: the receiver goes first, also when an ASSERT ends the
    // test early, so its teardown never calls a listener that is already gone.
    struct ReleaseFirst {
        ReceiverSpine* test;
        // Locals are destroyed in reverse order of declaration, which is why this guard has to
        // come after the listeners. Where the test has already called Release, m_receiver is null
        // and nothing is done.
        ~ReleaseFirst() {
            if (test->m_receiver != nullptr) test->Release();
        }
    };

    // Driver lists for Make. Each remembers the drivers it made, by list index, for TestDriverAt.
    // Index 0 the null driver, index 1 a driver with three options and no status of its own.
    receiver::CReceiver::DriverFactory NullAndOptions() {
        // The lambda runs when the receiver is constructed, not here, and captures the fixture,
        // which must still exist then. Sending the list through Keep records the raw pointers
        // before the receiver takes ownership.
        return [this] {
            drivers::DriverList list;
            list.push_back(std::make_unique<drivers::NullIRDriver>());
            // The two flags are withOptions and announce: this driver has options and sets no
            // status by itself, so its status text stays empty until a test sets one.
            list.push_back(std::make_unique<TestDriver>(m_log, "Test Driver", "TestDriverV1", true, false));
            return Keep(std::move(list));
        };
    }
    // Index 0 the null driver, then two drivers that set their status on Start and Stop.
    receiver::CReceiver::DriverFactory NullAndTwoAnnouncing() {
        return [this] {
            drivers::DriverList list;
            list.push_back(std::make_unique<drivers::NullIRDriver>());
            list.push_back(std::make_unique<TestDriver>(m_log, "Driver A", "AV1", false, true));
            list.push_back(std::make_unique<TestDriver>(m_log, "Driver B", "BV1", false, true));
            return Keep(std::move(list));
        };
    }
    // Three recording drivers, two of them with the same identifier.
    receiver::CReceiver::DriverFactory ThreeRecording() {
        // Drivers B and C share "TwinV1" so that a lookup by identifier has two matches, at index
        // 1 and index 2. Driver A in front keeps the first match apart from the fallback to index
        // 0.
        return [this] {
            drivers::DriverList list;
            list.push_back(std::make_unique<TestDriver>(m_log, "Driver A", "AV1", false, false));
            list.push_back(std::make_unique<TestDriver>(m_log, "Driver B", "TwinV1", false, false));
            list.push_back(std::make_unique<TestDriver>(m_log, "Driver C", "TwinV1", false, false));
            return Keep(std::move(list));
        };
    }
    // Index 0 the null driver, index 1 a driver that fails to allocate while m_throwInDriver is set.
    receiver::CReceiver::DriverFactory NullAndThrowing() {
        return [this] {
            drivers::DriverList list;
            list.push_back(std::make_unique<drivers::NullIRDriver>());
            // Passes the member itself, so later changes to m_throwInDriver reach the driver.
            list.push_back(std::make_unique<ThrowingDriver>(m_throwInDriver));
            return Keep(std::move(list));
        };
    }
    // The cast is unchecked, so the index must be that of a TestDriver: index 0 of NullAndOptions
    // is a NullIRDriver and must not be asked for. An index past the list makes at() throw. After
    // Release the pointers refer to deleted drivers.
    TestDriver* TestDriverAt(size_t index) { return static_cast<TestDriver*>(m_drivers.at(index)); }

    // A receiver built like the class object builds it, holding one reference.
    receiver::CReceiver* Make(receiver::CReceiver::DriverFactory factory = com_server::MakeStandardDrivers) {
        // Read before construction, because a live receiver adds one to the count; Release checks
        // that the count comes back to this value.
        m_lockCountBefore = receiver::ModuleLockCount();
        m_receiver = new receiver::CReceiver(factory);
        // A new receiver starts at a count of zero, so this first AddRef must answer 1. Without it
        // there would be no reference for Release to give back.
        EXPECT_EQ(m_receiver->AddRef(), 1u);
        return m_receiver;
    }
    // Expects to give back the last reference, so a test must first balance each AddRef and
    // successful QueryInterface of its own. Clearing m_receiver then keeps TearDown and
    // ReleaseFirst from releasing a second time.
    void Release() {
        EXPECT_EQ(m_receiver->Release(), 0u);
        m_receiver = nullptr;
        EXPECT_EQ(receiver::ModuleLockCount(), m_lockCountBefore);
    }
    // Has to come before Make to influence the choice of driver, since the receiver picks and
    // starts its driver while it is being constructed.
    void Persist(const std::string& content) { WriteFile(m_settings.Path(), content); }
    ULONG CurrentDriver() {
        ULONG index = kUntouched;
        EXPECT_EQ(m_receiver->GetDriver(&index), S_OK);
        return index;
    }
    // Requires a non-null BSTR even for an empty status; TakeText frees it.
    std::string Status() {
        BSTR b = nullptr;
        EXPECT_EQ(m_receiver->GetDriverStatus(&b), S_OK);
        EXPECT_NE(b, nullptr);
        return TakeText(b);
    }
    bool SettingsWritten() { return std::filesystem::exists(m_settings.Path()); }

    // Moving the list moves only the owning pointers, not the drivers, so the addresses noted here
    // stay valid in the receiver. Clearing first drops the pointers to the drivers of an earlier
    // receiver, which are already deleted.
    drivers::DriverList Keep(drivers::DriverList list) {
        m_drivers.clear();
        for (auto& driver : list) m_drivers.push_back(driver.get());
        return list;
    }

    EventLog m_log;
    std::vector<drivers::IRDriver*> m_drivers;  // the drivers the receiver was built with
    bool m_throwInDriver = false;
    // Keeps a trace setting of the surrounding environment out of the tests. The trace test sets
    // its own value in an inner scope, and this one applies again when that scope ends.
    ScopedEnv m_traceOff{"TOVARRA_TRACE", nullptr};
    TempSettings m_settings;
    // Holds the one reference taken by Make, and is null before Make and after Release.
    receiver::CReceiver* m_receiver = nullptr;
    LONG m_lockCountBefore = 0;
};

}  // namespace

TEST_F(ReceiverSpine, WithNoSettingsTheNullDriverRunsAndNothingIsWritten) {
    Make();
    EXPECT_EQ(CurrentDriver(), 0u);
    EXPECT_EQ(Status(), "Infrared reception is disabled");
    // S_FALSE is a success code, so it has to be compared exactly: the SUCCEEDED macro would not
    // tell a disabled receiver from a running one.
    EXPECT_EQ(m_receiver->InitOK(), S_FALSE);
    ULONG count = 0;
    EXPECT_EQ(m_receiver->GetNumDrivers(&count), S_OK);
    EXPECT_EQ(count, 3u);
    Release();
    // Checked after Release, so that a write during teardown would be caught as well as one during
    // construction.
    EXPECT_FALSE(SettingsWritten());
}

TEST_F(ReceiverSpine, ConstructionFallsBackToTheNullDriverAndKeepsWhatIsStored) {
    const char* const stored[] = {
        "[Remote Control]\nInput Driver=SomeDriverV9\n",      // unknown identifier
        "[Remote Control]\nInput Driver=testdriverv1\n",      // identifiers match case and all
        "[Remote Control]\nInput Driver=\n",                  // empty
        "[Remote Control]\nReceiver Com Port Number=0\n",     // only the older key, 0: no receiver
        "[Remote Control]\nReceiver Com Port Number=none\n",  // older key that is no number
        "; comment\n[Other]\nInput Driver=TestDriverV1\n",    // another section's key
    };
    for (const char* content : stored) {
        SCOPED_TRACE(content);
        Persist(content);
        Make(NullAndOptions());
        EXPECT_EQ(CurrentDriver(), 0u);
        EXPECT_EQ(Status(), "Infrared reception is disabled");
        // The driver that nearly matched must not even have been started and stopped again; a null
        // pointer shows that Start never ran.
        EXPECT_EQ(TestDriverAt(1)->startedWith, nullptr);
        Release();
        // An identifier that matches no driver stays in the file: "SomeDriverV9" is still there
        // after a whole life of the receiver, although the null driver ran.
        EXPECT_EQ(ReadFile(m_settings.Path()), content);
    }
}

TEST_F(ReceiverSpine, ConstructionStartsThePersistedDriverWithTheReceiver) {
    Persist("[Remote Control]\nInput Driver=TestDriverV1\n");
    Make(NullAndOptions());
    EXPECT_EQ(CurrentDriver(), 1u);
    EXPECT_EQ(TestDriverAt(1)->startedWith, m_receiver);
    EXPECT_EQ(m_receiver->InitOK(), S_OK);
    // A single event shows that the chosen driver is started once and nothing is stopped on the
    // way. The null driver does not write to this log.
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"Test Driver Start"}));
    Release();
}

TEST_F(ReceiverSpine, TheOlderPortSettingSelectsTheNullOrTheIRManDriverUntilASelectionIsSaved) {
    struct Case {
        const char* stored;
        ULONG chosen;  // 0 "AV1" (first: nothing usable), 1 "NoIR", 2 "IRManDriverV1"
    };
    const Case cases[] = {
        {"[Remote Control]\nReceiver Com Port Number=0\n", 1},
        {"[Remote Control]\nReceiver Com Port Number=2\n", 2},
        {"[Remote Control]\nReceiver Com Port Number=-1\n", 2},
        {"[Remote Control]\nInput Driver=NoIR\nReceiver Com Port Number=2\n", 1},  // the saved selection wins
        {"[Remote Control]\nInput Driver=AV1\nReceiver Com Port Number=0\n", 0},
        {"[Remote Control]\nReceiver Com Port Number=COM2\n", 0},  // no number
        {"[Elsewhere]\nReceiver Com Port Number=0\n", 0},          // only in its own section
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Persist(c.stored);
        Make([this] {
            drivers::DriverList list;
            // "AV1" stands first so that the fallback to index 0 differs from a real choice of
            // "NoIR" at index 1. Port 0 must give 1, ports 2 and -1 must give 2, and "COM2", which
            // is no number, must give 0.
            list.push_back(std::make_unique<TestDriver>(m_log, "Driver A", "AV1", false, false));
            list.push_back(std::make_unique<TestDriver>(m_log, "Null", "NoIR", false, false));
            list.push_back(std::make_unique<TestDriver>(m_log, "IRMan", "IRManDriverV1", false, false));
            return Keep(std::move(list));
        });
        EXPECT_EQ(CurrentDriver(), c.chosen);
        Release();
        // Choosing from the older setting writes nothing.
        EXPECT_EQ(ReadFile(m_settings.Path()), c.stored);
    }
}

TEST_F(ReceiverSpine, FirstDriverWithTheIdentityIsChosen) {
    Persist("[Remote Control]\nInput Driver=TwinV1\n");
    Make(ThreeRecording());
    // Both index 1 and index 2 match "TwinV1"; the log must show only Driver B started, so the
    // search stops at the first match.
    EXPECT_EQ(CurrentDriver(), 1u);
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"Driver B Start"}));
    Release();
}

TEST_F(ReceiverSpine, TeardownDetachesTheCurrentDriverThenDeletesAllInListOrderThenReleasesListeners) {
    Persist("[Remote Control]\nInput Driver=TwinV1\n");
    Make(ThreeRecording());
    CountingListener raw(m_log, "raw listener"), key(m_log, "key listener");
    const ReleaseFirst releaseFirst{this};
    ASSERT_EQ(m_receiver->AddRawCallback(&raw), S_OK);
    ASSERT_EQ(m_receiver->AddCallback(&key), S_OK);
    // Switched on only after both registrations, so the log holds just the releases made by
    // teardown.
    raw.recordReleases = key.recordReleases = true;
    // Drops "Driver B Start" from construction, which would otherwise head the expected list.
    m_log.Take();
    Release();
    // No Stop: the destructors do the full stop. Listeners go only once no driver is left.
    EXPECT_EQ(m_log.Take(),
              (std::vector<std::string>{"Driver B Detach", "Driver A destroyed", "Driver B destroyed",
                                        "Driver C destroyed", "raw listener released", "key listener released"}));
    // Back to the test's own reference: the receiver has given back exactly what it took when the
    // listener was added.
    EXPECT_EQ(raw.References(), 1u);
    EXPECT_EQ(key.References(), 1u);
}

TEST_F(ReceiverSpine, ReferenceCountingAndInterfaces) {
    Make(NullAndOptions());
    EXPECT_EQ(m_receiver->QueryInterface(IID_IReceiver, nullptr), E_POINTER);
    // A non-null preset, so that the check for null below proves that a failed QueryInterface
    // clears the pointer itself.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_receiver->QueryInterface(IID_IReceiverCallback, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_receiver->QueryInterface(CLSID_Receiver, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    for (const IID* iid : {&IID_IUnknown, &IID_IReceiver}) {
        ASSERT_EQ(m_receiver->QueryInterface(*iid, &out), S_OK);
        // Both identifiers must give the same address. Each success also adds a reference, which
        // the Release below takes back to 1.
        EXPECT_EQ(out, static_cast<IReceiver*>(m_receiver));
        EXPECT_EQ(m_receiver->Release(), 1u);
    }
    EXPECT_EQ(m_receiver->AddRef(), 2u);
    EXPECT_EQ(m_receiver->AddRef(), 3u);
    EXPECT_EQ(m_receiver->Release(), 2u);
    EXPECT_EQ(m_receiver->Release(), 1u);
    // The test still holds one reference here; TearDown gives it back and checks that the count
    // drops again.
    EXPECT_EQ(receiver::ModuleLockCount(), m_lockCountBefore + 1);  // a live receiver keeps the module loaded
}

// Every failure result of the driver methods, checked before anything is touched, with the
// out-parameter left as it was; for the null driver and for a driver with three options.
TEST_F(ReceiverSpine, DriverMethodsRefuseNullPointersAndIndexesOutOfRange) {
    struct Case {
        const char* name;
        std::function<HRESULT(receiver::CReceiver*)> call;
        HRESULT withNullDriver;
        HRESULT withOptionsDriver;
    };
    // Wraps a call with a BSTR out-parameter: a failure must leave the preset in place, a success
    // must have replaced it with a real string. The inner lambda copies the call, because it lives
    // on in the table after this wrapper has returned.
    auto bstrOut = [](std::function<HRESULT(BSTR*)> call) {
        return [call](receiver::CReceiver*) {
            BSTR b = kUntouchedBstr;
            const HRESULT hr = call(&b);
            if (FAILED(hr)) {
                EXPECT_EQ(b, kUntouchedBstr);
            }
            // Freed on success only, since after a failure b still holds the preset, which is no
            // BSTR.
            if (SUCCEEDED(hr)) SysFreeString(b);
            return hr;
        };
    };
    // The same check for ULONG results. On success only the result code is compared; the values
    // are covered by the other tests.
    auto ulongOut = [](std::function<HRESULT(ULONG*)> call) {
        return [call](receiver::CReceiver*) {
            ULONG v = kUntouched;
            const HRESULT hr = call(&v);
            if (FAILED(hr)) {
                EXPECT_EQ(v, kUntouched);
            }
            return hr;
        };
    };
    // A reference to the member, not a copy of the pointer. The table is built before any receiver
    // exists, while m_receiver is still null, and its calls must reach the receiver that Make
    // creates in each round.
    receiver::CReceiver*& r = m_receiver;
    // The rows run in order on one receiver, so a row must not change the current driver. Where
    // pointer and index are both bad, as in GetDriverInfo(9, nullptr), the pointer is reported
    // first. GetDriverOption differs from the other getters in answering a null pointer with
    // E_INVALIDARG.
    const Case cases[] = {
        {"GetNumDrivers null", [&](receiver::CReceiver*) { return r->GetNumDrivers(nullptr); }, E_POINTER, E_POINTER},
        {"GetDriverInfo null", [&](receiver::CReceiver*) { return r->GetDriverInfo(0, nullptr); }, E_POINTER,
         E_POINTER},
        {"GetDriverInfo null before index", [&](receiver::CReceiver*) { return r->GetDriverInfo(9, nullptr); },
         E_POINTER, E_POINTER},
        {"GetDriverInfo 1", bstrOut([&](BSTR* b) { return r->GetDriverInfo(1, b); }), S_OK, S_OK},
        {"GetDriverInfo 2", bstrOut([&](BSTR* b) { return r->GetDriverInfo(2, b); }), E_INVALIDARG, E_INVALIDARG},
        {"GetDriverInfo max", bstrOut([&](BSTR* b) { return r->GetDriverInfo(0xFFFFFFFF, b); }), E_INVALIDARG,
         E_INVALIDARG},
        {"GetDriver null", [&](receiver::CReceiver*) { return r->GetDriver(nullptr); }, E_POINTER, E_POINTER},
        {"SetDriver 2", [&](receiver::CReceiver*) { return r->SetDriver(2); }, E_INVALIDARG, E_INVALIDARG},
        {"SetDriver max", [&](receiver::CReceiver*) { return r->SetDriver(0xFFFFFFFF); }, E_INVALIDARG, E_INVALIDARG},
        {"GetNumDriverOptions null", [&](receiver::CReceiver*) { return r->GetNumDriverOptions(nullptr); }, E_POINTER,
         E_POINTER},
        {"GetDriverOptionInfo null", [&](receiver::CReceiver*) { return r->GetDriverOptionInfo(0, nullptr); },
         E_POINTER, E_POINTER},
        {"GetDriverOptionInfo null before index",
         [&](receiver::CReceiver*) { return r->GetDriverOptionInfo(99, nullptr); }, E_POINTER, E_POINTER},
        {"GetDriverOptionInfo 0", bstrOut([&](BSTR* b) { return r->GetDriverOptionInfo(0, b); }), E_INVALIDARG, S_OK},
        {"GetDriverOptionInfo 2", bstrOut([&](BSTR* b) { return r->GetDriverOptionInfo(2, b); }), E_INVALIDARG, S_OK},
        {"GetDriverOptionInfo 3", bstrOut([&](BSTR* b) { return r->GetDriverOptionInfo(3, b); }), E_INVALIDARG,
         E_INVALIDARG},
        {"GetDriverOptionInfo max", bstrOut([&](BSTR* b) { return r->GetDriverOptionInfo(0xFFFFFFFF, b); }),
         E_INVALIDARG, E_INVALIDARG},
        {"GetDriverOption null", [&](receiver::CReceiver*) { return r->GetDriverOption(nullptr); }, E_INVALIDARG,
         E_INVALIDARG},
        {"GetDriverOption", ulongOut([&](ULONG* v) { return r->GetDriverOption(v); }), S_OK, S_OK},
        {"SetDriverOption 0", [&](receiver::CReceiver*) { return r->SetDriverOption(0); }, E_INVALIDARG, S_OK},
        {"SetDriverOption 3", [&](receiver::CReceiver*) { return r->SetDriverOption(3); }, E_INVALIDARG, E_INVALIDARG},
        {"SetDriverOption max", [&](receiver::CReceiver*) { return r->SetDriverOption(0xFFFFFFFF); }, E_INVALIDARG,
         E_INVALIDARG},
        {"SupportsDriverOptions", [&](receiver::CReceiver*) { return r->SupportsDriverOptions(); }, S_FALSE, S_OK},
        {"GetDriverStatus null", [&](receiver::CReceiver*) { return r->GetDriverStatus(nullptr); }, E_POINTER,
         E_POINTER},
        {"RegisterDriverStatusCallback null",
         [&](receiver::CReceiver*) { return r->RegisterDriverStatusCallback(nullptr); }, S_OK, S_OK},
        {"UnregisterDriverStatusCallback", [&](receiver::CReceiver*) { return r->UnregisterDriverStatusCallback(); },
         S_OK, S_OK},
        {"InitOK", [&](receiver::CReceiver*) { return r->InitOK(); }, S_FALSE, S_OK},
    };
    // The round without options comes first because it relies on there being no settings yet; the
    // second stores the identifier that selects index 1.
    for (const bool optionsDriver : {false, true}) {
        SCOPED_TRACE(optionsDriver ? "driver with options current" : "null driver current");
        if (optionsDriver) Persist("[Remote Control]\nInput Driver=TestDriverV1\n");
        Make(NullAndOptions());
        const std::string settingsBefore = ReadFile(m_settings.Path());
        m_log.Take();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.call(m_receiver), optionsDriver ? c.withOptionsDriver : c.withNullDriver);
        }
        // Refused calls touched no driver; SetDriverOption saved nothing.
        const std::vector<std::string> expected =
            optionsDriver ? std::vector<std::string>{"Test Driver SetOption 0"} : std::vector<std::string>{};
        // Of all the rows only "SetDriverOption 0" gets through to the test driver, and only in
        // the second round, so one event is expected there and none in the first.
        EXPECT_EQ(m_log.Take(), expected);
        EXPECT_EQ(CurrentDriver(), optionsDriver ? 1u : 0u);
        EXPECT_EQ(ReadFile(m_settings.Path()), settingsBefore);
        Release();
    }
}

TEST_F(ReceiverSpine, DriverMethodsAnswerForTheNullDriver) {
    Make(NullAndOptions());
    ULONG value = kUntouched;
    EXPECT_EQ(m_receiver->GetNumDrivers(&value), S_OK);
    EXPECT_EQ(value, 2u);
    BSTR b = nullptr;
    ASSERT_EQ(m_receiver->GetDriverInfo(0, &b), S_OK);
    EXPECT_EQ(TakeText(b), "IR Disabled");
    ASSERT_EQ(m_receiver->GetDriverInfo(1, &b), S_OK);
    EXPECT_EQ(TakeText(b), "Test Driver");
    EXPECT_EQ(m_receiver->GetNumDriverOptions(&value), S_OK);
    EXPECT_EQ(value, 0u);
    // Set again because the previous call left 0 in it, which is also the expected answer here and
    // would hide a call that writes nothing.
    value = kUntouched;
    EXPECT_EQ(m_receiver->GetDriverOption(&value), S_OK);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(Status(), "Infrared reception is disabled");
    EXPECT_EQ(CurrentDriver(), 0u);
}

TEST_F(ReceiverSpine, DriverMethodsReachTheCurrentDriversOptions) {
    Persist("[Remote Control]\nInput Driver=TestDriverV1\n");
    Make(NullAndOptions());
    m_log.Take();
    ULONG value = kUntouched;
    EXPECT_EQ(m_receiver->GetNumDriverOptions(&value), S_OK);
    EXPECT_EQ(value, 3u);
    for (ULONG i = 0; i < 3; ++i) {
        BSTR b = nullptr;
        ASSERT_EQ(m_receiver->GetDriverOptionInfo(i, &b), S_OK);
        EXPECT_EQ(TakeText(b), kOptionNames[i]);
    }
    EXPECT_EQ(m_receiver->SetDriverOption(2), S_OK);  // the driver's false answer is not passed on
    EXPECT_EQ(m_receiver->GetDriverOption(&value), S_OK);
    EXPECT_EQ(value, 2u);
    // One event for index 2 shows that reading the names and the current option does not set
    // anything.
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"Test Driver SetOption 2"}));
    // A driver that never set a status: an empty text, still a BSTR.
    BSTR status = nullptr;
    ASSERT_EQ(m_receiver->GetDriverStatus(&status), S_OK);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(SysStringLen(status), 0u);
    SysFreeString(status);
    // The chosen option belongs to the running driver only: unlike SetDriver, SetDriverOption
    // leaves the settings as they were.
    EXPECT_EQ(ReadFile(m_settings.Path()), "[Remote Control]\nInput Driver=TestDriverV1\n");
}

TEST_F(ReceiverSpine, SetDriverStopsStartsAndSaves) {
    Make(NullAndOptions());
    m_log.Take();
    EXPECT_EQ(m_receiver->SetDriver(1), S_OK);
    // Only the start is seen, because the null driver that was stopped before it does not write to
    // this log.
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"Test Driver Start"}));
    EXPECT_EQ(TestDriverAt(1)->startedWith, m_receiver);
    EXPECT_EQ(CurrentDriver(), 1u);
    EXPECT_EQ(m_receiver->InitOK(), S_OK);
    EXPECT_EQ(ReadFile(m_settings.Path()), "[Remote Control]\nInput Driver=TestDriverV1\n");

    // The current driver again: stopped, started and saved all the same.
    WriteFile(m_settings.Path(), "; mine\n[Remote Control]\nInput Driver=Other\n");
    EXPECT_EQ(m_receiver->SetDriver(1), S_OK);
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"Test Driver Stop", "Test Driver Start"}));
    // Saving replaces the value "Other" in its place and leaves the user's comment line above it
    // alone.
    EXPECT_EQ(ReadFile(m_settings.Path()), "; mine\n[Remote Control]\nInput Driver=TestDriverV1\n");

    EXPECT_EQ(m_receiver->SetDriver(0), S_OK);
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"Test Driver Stop"}));
    EXPECT_EQ(CurrentDriver(), 0u);
    EXPECT_EQ(m_receiver->InitOK(), S_FALSE);
    // Choosing the null driver is saved like any other choice, under its identifier "NoIR".
    EXPECT_EQ(ReadFile(m_settings.Path()), "; mine\n[Remote Control]\nInput Driver=NoIR\n");
}

TEST_F(ReceiverSpine, FailedSaveIsNotReported) {
    Make(NullAndOptions());
    std::filesystem::create_directory(m_settings.Path());  // the store cannot write there
    // The switch counts as successful although nothing could be saved: the new driver is current
    // and running for the life of this receiver.
    EXPECT_EQ(m_receiver->SetDriver(1), S_OK);
    EXPECT_EQ(CurrentDriver(), 1u);
    EXPECT_EQ(m_receiver->InitOK(), S_OK);
}

TEST_F(ReceiverSpine, StatusListenerHearsEveryChangeAndMayReadTheStatusInside) {
    Persist("[Remote Control]\nInput Driver=AV1\n");
    Make(NullAndTwoAnnouncing());
    RecordingStatus listener;
    std::vector<std::string> readInside;
    const ReleaseFirst releaseFirst{this};
    // Calls back into the receiver from inside the notification. The receiver therefore must not
    // hold a lock during the callback that GetDriverStatus would wait for.
    listener.onCall = [&] {
        BSTR b = nullptr;
        EXPECT_EQ(m_receiver->GetDriverStatus(&b), S_OK);
        readInside.push_back(TakeText(b));
    };
    EXPECT_EQ(m_receiver->RegisterDriverStatusCallback(listener.Address()), S_OK);
    TestDriverAt(1)->SetStatus("same");
    TestDriverAt(1)->SetStatus("same");
    // Setting the same text twice is heard twice; equal statuses are not merged.
    EXPECT_EQ(listener.texts, (std::vector<std::string>{"same", "same"}));
    // Each read from inside the callback already gives the new text, so the status must be stored
    // before the listener is called.
    EXPECT_EQ(readInside, listener.texts);

    EXPECT_EQ(m_receiver->UnregisterDriverStatusCallback(), S_OK);
    TestDriverAt(1)->SetStatus("unheard");
    EXPECT_EQ(m_receiver->RegisterDriverStatusCallback(listener.Address()), S_OK);
    EXPECT_EQ(m_receiver->RegisterDriverStatusCallback(nullptr), S_OK);  // a null address clears it
    TestDriverAt(1)->SetStatus("unheard too");
    EXPECT_EQ(listener.texts.size(), 2u);
    // The text is stored even when nobody listens, so a later query still gets it.
    EXPECT_EQ(Status(), "unheard too");
}

TEST_F(ReceiverSpine, StatusListenerStaysWithItsDriverAcrossSetDriver) {
    Persist("[Remote Control]\nInput Driver=AV1\n");
    Make(NullAndTwoAnnouncing());
    RecordingStatus onA, onB;
    const ReleaseFirst releaseFirst{this};
    ASSERT_EQ(m_receiver->RegisterDriverStatusCallback(onA.Address()), S_OK);

    ASSERT_EQ(m_receiver->SetDriver(2), S_OK);  // A stops (heard on A's listener), B starts unheard
    EXPECT_EQ(onA.texts, (std::vector<std::string>{"Driver A stopped"}));
    EXPECT_EQ(Status(), "Driver B running");
    TestDriverAt(2)->SetStatus("B changed");
    // Still one text: driver B's change does not go to the listener registered while A was
    // current.
    EXPECT_EQ(onA.texts.size(), 1u);

    ASSERT_EQ(m_receiver->RegisterDriverStatusCallback(onB.Address()), S_OK);
    TestDriverAt(2)->SetStatus("B heard");
    EXPECT_EQ(onB.texts, (std::vector<std::string>{"B heard"}));

    // Back to A: its listener is used again, B's stays with B.
    ASSERT_EQ(m_receiver->SetDriver(1), S_OK);
    // A's listener was never registered again, yet it hears A's new start, because registration
    // belongs to the driver and survives the switch away and back.
    EXPECT_EQ(onA.texts, (std::vector<std::string>{"Driver A stopped", "Driver A running"}));
    EXPECT_EQ(onB.texts, (std::vector<std::string>{"B heard", "Driver B stopped"}));
    // Unregistering clears the listener of every driver, not only the current one's.
    ASSERT_EQ(m_receiver->UnregisterDriverStatusCallback(), S_OK);
    TestDriverAt(2)->SetStatus("B not heard");
    TestDriverAt(1)->SetStatus("A not heard");
    EXPECT_EQ(onB.texts.back(), "Driver B stopped");
    EXPECT_EQ(onA.texts.size(), 2u);
}

TEST_F(ReceiverSpine, ClearingTheStatusListenerReachesDriversThatAreNoLongerCurrent) {
    // Both ways of clearing must act alike, so each goes through the same steps with a fresh
    // receiver.
    const std::vector<std::pair<const char*, std::function<HRESULT(receiver::CReceiver*)>>> clears = {
        {"Unregister", [](receiver::CReceiver* r) { return r->UnregisterDriverStatusCallback(); }},
        {"Register null", [](receiver::CReceiver* r) { return r->RegisterDriverStatusCallback(nullptr); }},
    };
    for (const auto& clear : clears) {
        SCOPED_TRACE(clear.first);
        Persist("[Remote Control]\nInput Driver=AV1\n");
        Make(NullAndTwoAnnouncing());
        // Registered on A, then the host switches to B, clears and frees its listener.
        auto listener = std::make_unique<RecordingStatus>();
        const ReleaseFirst releaseFirst{this};
        ASSERT_EQ(m_receiver->RegisterDriverStatusCallback(listener->Address()), S_OK);
        ASSERT_EQ(m_receiver->SetDriver(2), S_OK);
        ASSERT_EQ(clear.second(m_receiver), S_OK);
        TestDriverAt(1)->SetStatus("A unheard");
        // "Driver A stopped" came from the switch to B, while the listener was still registered;
        // "A unheard" must be missing because of the clearing.
        ASSERT_EQ(listener->texts, (std::vector<std::string>{"Driver A stopped"}));
        // The listener is really gone from here on, so a pointer to it left in driver A would be
        // used after its release at A's next start.
        listener.reset();
        // Back to A: its start sets a status, which must reach no listener.
        ASSERT_EQ(m_receiver->SetDriver(1), S_OK);
        EXPECT_EQ(Status(), "Driver A running");
        // Needed in each round, since the next Make would overwrite the pointer to this receiver.
        Release();
    }
}

TEST_F(ReceiverSpine, ADriverFailingToAllocateIsOutOfMemoryAndNoException) {
    Make(NullAndThrowing());
    // Set only after construction, so the receiver comes up normally with the null driver, and the
    // first failure is the one from SetDriver.
    m_throwInDriver = true;
    EXPECT_EQ(m_receiver->SetDriver(1), E_OUTOFMEMORY);  // Start throws
    // E_OUTOFMEMORY shows that driver 1 became current although its Start threw: with the null
    // driver still current, this call would be refused with E_INVALIDARG.
    EXPECT_EQ(m_receiver->SetDriverOption(0), E_OUTOFMEMORY);
    EXPECT_EQ(m_receiver->SetDriver(0), E_OUTOFMEMORY);  // Stop throws
    m_throwInDriver = false;
    // The same request succeeds once allocation works again, so the earlier failures have left the
    // receiver usable and no lock held.
    EXPECT_EQ(m_receiver->SetDriver(0), S_OK);
    EXPECT_EQ(CurrentDriver(), 0u);
    EXPECT_EQ(m_receiver->SetDriver(1), S_OK);
    EXPECT_EQ(m_receiver->SetDriverOption(0), S_OK);
}

TEST_F(ReceiverSpine, NullDriverTracesItsStartAndStopWhenTracing) {
    const std::string trace = m_settings.Dir().File("trace.log");
    {
        // Must be set before Make, because the first "Starting" line is written during
        // construction.
        ScopedEnv on("TOVARRA_TRACE", trace);
        Make(NullAndOptions());
        EXPECT_EQ(ReadFile(trace), "NullIRDriver: Starting\n");
        ASSERT_EQ(m_receiver->SetDriver(0), S_OK);
        // Selecting the current driver again is a full restart, so one SetDriver(0) adds a
        // "Stopping" and a "Starting" line to the one from construction.
        EXPECT_EQ(ReadFile(trace), "NullIRDriver: Starting\nNullIRDriver: Stopping\nNullIRDriver: Starting\n");
        EXPECT_EQ(ReadFile(m_settings.Path()), "[Remote Control]\nInput Driver=NoIR\n");
        BSTR b = nullptr;
        // This query and InitOK below must add no trace line; the comparison after Release would
        // show one.
        m_receiver->GetDriverStatus(&b);
        SysFreeString(b);
        m_receiver->InitOK();
        Release();  // detached, not stopped: nothing more
        EXPECT_EQ(ReadFile(trace), "NullIRDriver: Starting\nNullIRDriver: Stopping\nNullIRDriver: Starting\n");
    }
    // Removed so that its absence at the end proves that nothing was traced once the inner setting
    // is gone.
    std::filesystem::remove(trace);
    // Captures stderr as well, so that trace lines sent there instead of to the file would also be
    // noticed.
    testing::internal::CaptureStderr();
    Make(NullAndOptions());
    ASSERT_EQ(m_receiver->SetDriver(0), S_OK);
    Release();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(trace));
}
