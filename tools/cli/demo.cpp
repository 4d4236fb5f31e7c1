// `tovarra demo`: the whole module at work without hardware. A simulated IRMan device on a
// pseudo-terminal stands for COM1; the settings, registry and key file are temporary ones.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/file_store.h"
#include "platform/stop_request.h"
#include "platform/temporary_directory.h"
#include "tools/cli/atomic_file.h"
#include "tools/cli/bindings.h"
#include "tools/cli/bstr.h"
#include "tools/cli/callback_listener.h"
#include "tools/cli/com_apartment.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/error_text.h"
#include "tools/cli/irman_selection.h"
#include "tools/cli/module_path.h"
#include "tools/cli/ports.h"
#include "tools/cli/sample_keys.h"
#include "tools/cli/status_listener.h"
#include "tools/irman_sim/irman_sim.h"
#include "tovarra/host.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// One button of the script: pressed once, or held (the device repeats the code every
// kRepeatMs while it is held).
struct Press {
    const char* key;  // a key of the sample file; null: a button the file does not bind
    unsigned holdMs;
    unsigned pauseAfterMs;
};

// Played from top to bottom, one entry per button. The two entries with a hold time show repeats
// being gated, and the null entry shows a code that reaches the raw listener without a binding in
// the key file.
const Press kScript[] = {
    {"IRVK_OFF", 0, 600},   {"IRVK_MENU", 0, 600},  {"IRVK_DOWN", 1200, 600},
    {"IRVK_ENTER", 0, 600}, {"IRVK_PLAY", 0, 600},  {"IRVK_VOLUMEUP", 1500, 600},
    {nullptr, 0, 600},      {"IRVK_PAUSE", 0, 600}, {"IRVK_STOP", 0, 100},
};
// Repeats start at 0, 110, 220 ms and so on, so a hold of 1200 ms sends at most 11 codes (the last
// at about 1100 ms) and one of 1500 ms at most 14.
const unsigned kRepeatMs = 110;
// The upper 16 bits are zero because a code travels as six bytes, so only 48 bits can be sent.
const uint64_t kUnboundCode = 0x0000A5A55A5A1234ull;

// Run and PumpMessages work on the main thread while PlayScript has a thread of its own; the
// listeners' lambdas may run on the receiver's reader thread. What these threads change while the
// demo plays is therefore atomic, and everything else is set before they start or stays on the
// main thread.
class Demo {
public:
    explicit Demo(Console& out) : m_out(out), m_start(Clock::now()) {}

    int Run(const Args& args);

private:
    // Time since the Demo was constructed, as seconds and milliseconds: 12345 ms gives " 12.345 ".
    // The seconds are padded to three places so that lines stay aligned.
    std::string Stamp() const {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
        return Format("%3lld.%03lld ", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    }
    void Say(const std::string& text) { m_out.Line(Stamp() + text); }
    // Reports and hands back the status, so that a setup step can leave Run with `return
    // Fail(...)`. Once the listeners exist, Run records failures in `result` instead, so that the
    // teardown is still reached.
    int Fail(const std::string& reason, int status = kExitProblems) {
        Error("demo", reason);
        return status;
    }
    void PlayScript();
    void PumpMessages(HWND window, UINT msgId, unsigned forMs);
    // Sleeps, unless the demo is being stopped; false then.
    bool Pause(unsigned ms);

    Console& m_out;
    Clock::time_point m_start;
    // Filled before the player and the listeners exist and only read afterwards, which is why no
    // lock guards it.
    KeyFileContents m_keys;
    // A member rather than a local of Run, so the simulated port is still there while Run tears
    // the receiver down.
    std::unique_ptr<irmansim::Device> m_device;
    std::atomic<unsigned> m_sent{0}, m_delivered{0}, m_keyEvents{0}, m_windowMessages{0};
    // Keeps PumpMessages running until the script has ended, whatever its time limit.
    std::atomic<bool> m_playing{false};
    // Points at a local of Run, so Pause and PumpMessages may be called only while Run is active.
    const platform::StopRequest* m_stop = nullptr;
    bool m_interrupted = false;  // the pump has seen the stop request (main thread only)
};

void Demo::PlayScript() {
    for (const Press& p : kScript) {
        uint64_t raw = kUnboundCode;
        // The bindings are keyed by raw code, so a name needs a scan. If several codes carry the
        // same name, the last in map order is sent; a name the file lacks leaves the unbound code
        // in place.
        if (p.key != nullptr)
            for (const auto& b : m_keys.bindings)
                if (b.second.name == p.key) raw = b.first;
        uint8_t bytes[6];
        // The code is handed over as two 32-bit halves: kUnboundCode gives low 0x5A5A1234 and high
        // 0xA5A5.
        irmansim::CodeBytes(static_cast<uint32_t>(raw), static_cast<uint32_t>(raw >> 32), bytes);
        const std::string what = p.key != nullptr ? p.key : "a button the key file does not bind";
        Say(m_out.Paint(p.holdMs > 0 ? Format("press and hold %s for %u ms", what.c_str(), p.holdMs) : "press " + what,
                        Colour::Bold));
        const auto until = Clock::now() + std::chrono::milliseconds(p.holdMs);
        unsigned repeats = 0;
        // The test comes last so that a plain press, whose hold time is 0, still sends its code
        // once.
        do {
            if (!m_device->SendCode(bytes)) {
                Say("the simulated device stopped sending");
                return;
            }
            ++m_sent;
            ++repeats;
            if (p.holdMs == 0) break;
            if (!Pause(kRepeatMs)) return;
        } while (Clock::now() < until);
        if (p.holdMs > 0)
            Say(
                Format("release %s: the device sent its code %u times, one every %u ms; the receiver lets one "
                       "code through per 500 ms",
                       what.c_str(), repeats, kRepeatMs));
        if (!Pause(p.pauseAfterMs)) return;
    }
}

bool Demo::Pause(unsigned ms) { return !m_stop->WaitFor(ms); }

// Runs for at least `forMs` and for as long as the script plays. A limit of 0 thus means "until
// the player is done", and 500 means half a second more once it is.
void Demo::PumpMessages(HWND window, UINT msgId, unsigned forMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(forMs);
    for (;;) {
        if (!m_interrupted && m_stop->Requested()) {
            // Ctrl-C: the player stops (its pauses end), and everything is cleaned up as at the
            // normal end.
            Error("demo", "interrupted");
            m_interrupted = true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // An interruption alone does not end the loop: it goes on until the player has noticed the
        // stop too, so the join that follows has little left to wait for.
        if ((left <= 0 || m_interrupted) && !m_playing) break;
        MSG msg;
        // Short slices, so that a Ctrl-C is seen at once.
        const unsigned slice = left > 0 && left < 100 ? static_cast<unsigned>(left) : 100;
        if (!tovarra::WaitMessage(&msg, window, slice)) continue;
        if (msg.message != msgId) continue;
        ++m_windowMessages;
        Say(Format("    window message WM_IRMESSAGE (0x%X): wParam %s, lParam %ld", msgId,
                   KeyLabel(static_cast<uint32_t>(msg.wParam)).c_str(), static_cast<long>(msg.lParam)));
    }
}

int Demo::Run(const Args& args) {
    if (!args.positional.empty()) return UsageError("demo", "unexpected argument '" + args.positional[0] + "'");

    platform::StopRequest stop;  // before any thread exists: Ctrl-C ends the demo cleanly
    m_stop = &stop;

    // Everything the demo touches lives here; set before the runtime reads any of it.
    platform::TemporaryDirectory dir("tovarra-demo-");
    if (dir.Path().empty())
        return Fail("cannot create a temporary directory: " + platform::files::ErrorText(dir.Error()));
    const std::string settings = dir.Path() + "/settings.ini";
    const std::string registry = dir.Path() + "/registry.reg";
    if (!platform::SetEnvironmentValue("TOVARRA_SETTINGS", settings) ||
        !platform::SetEnvironmentValue("TOVARRA_REGISTRY", registry))
        return Fail("cannot point TOVARRA_SETTINGS and TOVARRA_REGISTRY at " + dir.Path());
    Say("settings " + settings + ", registry " + registry);

    std::string keyFile = args.Value("--keys");
    std::string error;
    // Without --keys the sample file is written to the temporary directory; a file given by the
    // user is read where it is.
    if (keyFile.empty()) {
        keyFile = dir.Path() + "/lounge-remote.keys";
        if (!WriteFileAtomically(keyFile, kSampleKeyFile, &error)) return Fail(keyFile + ": " + error);
    }
    if (!ReadBindings(keyFile, &m_keys, &error)) return Fail(keyFile + ": " + error);
    Say(Format("key file %s: %zu bindings", keyFile.c_str(), m_keys.bindings.size()));

    irmansim::Options options;
    m_device = irmansim::Device::OpenPty(options, &error);
    if (!m_device) return Fail("cannot start the simulated IRMan device: " + error);
    // Has to be in place before the receiver opens COM1, or the driver would not find the
    // simulated device there.
    if (!platform::SetEnvironmentValue("TOVARRA_COM1", m_device->DevicePath()))
        return Fail("cannot point TOVARRA_COM1 at " + m_device->DevicePath());
    Say("simulated IRMan device on " + m_device->DevicePath() + ", mapped to COM1");

    const std::string module = ModulePath(args.Value("--module"));
    if (!CanRead(module, &error))
        return Fail(module + ": " + error + " (give the module with --module PATH)", kExitModule);
    HRESULT hr = tovarra::RegisterServer(module.c_str(), false);
    if (FAILED(hr)) return Fail(module + ": registering failed: " + HResultText(hr), kExitModule);
    Say("registered " + module);

    // Declared before the receiver and the listeners: locals are destroyed in reverse order, so
    // the COM objects are released before the apartment goes.
    ComApartment com;
    if (FAILED(com.Result())) return Fail("cannot start the COM runtime: " + HResultText(com.Result()), kExitModule);
    tovarra::ComPtr<IReceiver> receiver = CreateReceiver("demo");
    if (!receiver) return kExitModule;
    Say("created a receiver by \"Tovarra.Receiver\"");

    StatusListener status([this](const std::string& text) { Say(m_out.Paint("status: " + text, Colour::Cyan)); });
    const tovarra::ComPtr<CallbackListener> raw = CallbackListener::Create([this](ULONG low, ULONG high) -> HRESULT {
        ++m_delivered;
        const uint64_t code = RawCode(low, high);
        auto found = m_keys.bindings.find(code);
        Say("raw code " + FormatRawCode(code) + " -> " +
            (found != m_keys.bindings.end() ? m_out.Paint(KeyLabel(found->second.code), Colour::Green)
                                            : m_out.Paint("unbound", Colour::Dim)));
        return S_OK;
    });
    const tovarra::ComPtr<CallbackListener> key = CallbackListener::Create([this](ULONG code, ULONG data) -> HRESULT {
        ++m_keyEvents;
        Say(Format("    key listener: %s, data %lu", KeyLabel(code).c_str(), static_cast<unsigned long>(data)));
        return S_OK;
    });
    // A message-only window: it is never shown and exists to receive the posted key messages. Its
    // messages arrive on the thread that created it, so the main thread has to pump them.
    HWND window = CreateWindowExA(0, "Message", "tovarra demo", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    UINT msgId = 0;

    int result = kExitOk;
    // Reports the first failure only. The call passed as argument is evaluated before `check`
    // runs, so later calls in a row are still made after a failure, but silently.
    auto check = [&](HRESULT h, const std::string& what) {
        if (result == kExitOk && FAILED(h)) {
            Error("demo", what + " failed: " + HResultText(h));
            result = kExitProblems;
        }
        return result == kExitOk;
    };
    if (window == nullptr) {
        Error("demo", "cannot create the message window");
        result = kExitProblems;
    }
    std::thread player;
    if (result == kExitOk) {
        // SelectIRMan: the IRMan driver on COM1, with the status listener on it.
        receiver->RegisterDriverStatusCallback(status.Address());
        const int irman = FindIRManDriver(receiver.Get());
        if (irman < 0) {
            Error("demo", "the module has no IRMan driver");
            result = kExitModule;
        }
        if (result == kExitOk && check(receiver->SetDriver(static_cast<ULONG>(irman)), "SetDriver(IRMan)")) {
            Say(Format("selected driver %d, the IRMan driver", irman));
            receiver->RegisterDriverStatusCallback(status.Address());
            // Counted before the port is chosen, so that a status reported during SetDriverOption
            // itself is recognised as new.
            const unsigned seen = status.Count();
            if (check(receiver->SetDriverOption(0), "SetDriverOption(COM1)")) {
                Say("selected COM1");
                status.WaitForSettled(seen, 3000);
                // Compared with S_OK rather than tested with FAILED, because a success code such
                // as S_FALSE also means that the device is not ready.
                if (receiver->InitOK() != S_OK) {
                    Error("demo", WhyPortFails(0));  // the status line said what the driver reports
                    result = kExitDevice;
                }
            }
        }
    }
    if (result == kExitOk) {
        Bstr name(keyFile);
        check(receiver->SetFilename(name.get()), "SetFilename");
        check(receiver->AddRawCallback(raw.Get()), "AddRawCallback");
        check(receiver->AddCallback(key.Get()), "AddCallback");
        check(receiver->AddPostbackWindow(window, &msgId), "AddPostbackWindow");
    }
    if (result == kExitOk) {
        Say(Format("listening: a raw listener, a key listener and a window (message 0x%X)", msgId));
        // Set before the thread starts; otherwise PumpMessages with its limit of 0 could see false
        // and return at once.
        m_playing = true;
        player = std::thread([this] {
            PlayScript();
            m_playing = false;
        });
        PumpMessages(window, msgId, 0);
        player.join();
        PumpMessages(window, msgId, 500);  // the last deliveries
        receiver->RemovePostbackWindow(window);
    }

    // The end of the receiver: the driver stops its reader, powers the device down and closes the
    // port, then the receiver lets go of its listeners, which tells that the teardown is over
    // (it may finish on the reader's thread when a delivery was under way).
    Say("releasing the receiver");
    receiver.Reset();
    // The listeners' lambdas use this Demo, so Run waits for the receiver's references to go
    // before it returns. The receiver must be reset first, since it holds those references.
    raw->WaitUntilOnlyOwner(3000);
    key->WaitUntilOnlyOwner(3000);
    if (window != nullptr) DestroyWindow(window);

    // A failure outranks an interruption, and neither prints the summary, whose counts would cover
    // only part of the script.
    if (result != kExitOk) return result;
    if (m_interrupted) return kExitInterrupted;
    const unsigned sent = m_sent, delivered = m_delivered;
    // Gated codes are those sent but not delivered: 40 sent and 12 delivered give 28. The
    // comparison keeps the unsigned difference from wrapping around if more were delivered than
    // sent.
    Say(m_out.Paint(
        Format("summary: %u codes sent, %u delivered, %u gated, %u keys, %u window messages", sent, delivered,
               sent >= delivered ? sent - delivered : 0, m_keyEvents.load(), m_windowMessages.load()),
        Colour::Bold));
    if (delivered == 0) return Fail("no code reached the receiver's listeners");
    return kExitOk;
}

}  // namespace

int RunDemo(const Args& args) {
    Console out;
    Demo demo(out);
    return demo.Run(args);
}

}  // namespace cli
