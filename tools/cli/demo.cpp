// `tovarra demo`: the whole module at work without hardware. A simulated IRMan device on a
// pseudo-terminal stands for COM1; the settings, registry and key file are temporary ones.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/cli/atomic_file.h"
#include "tools/cli/bstr.h"
#include "tools/cli/callback_listener.h"
#include "tools/cli/com_apartment.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/error_text.h"
#include "tools/cli/irman_selection.h"
#include "tools/cli/key_file.h"
#include "tools/cli/module_path.h"
#include "tools/cli/sample_keys.h"
#include "tools/cli/status_listener.h"
#include "tools/cli/stop_signals.h"
#include "tools/irman_sim/irman_sim.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// One button of the script: pressed once, or held (the device repeats the code every
// `repeatMs` while it is held).
struct Press {
    const char* key;  // a key of the sample file; null: a button the file does not bind
    unsigned holdMs;
    unsigned pauseAfterMs;
};

const Press kScript[] = {
    {"IRVK_OFF", 0, 600},       {"IRVK_MENU", 0, 600},      {"IRVK_DOWN", 1200, 600},
    {"IRVK_ENTER", 0, 600},     {"IRVK_PLAY", 0, 600},      {"IRVK_VOLUMEUP", 1500, 600},
    {nullptr, 0, 600},          {"IRVK_PAUSE", 0, 600},     {"IRVK_STOP", 0, 100},
};
const unsigned kRepeatMs = 110;
const uint64_t kUnboundCode = 0x0000A5A55A5A1234ull;

// The temporary directory of the demo, removed at the end.
class TempDirectory {
public:
    TempDirectory() {
        std::string templ = (std::filesystem::temp_directory_path() / "tovarra-demo-XXXXXX").string();
        if (mkdtemp(&templ[0]) != nullptr) path_ = templ;
    }
    ~TempDirectory() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

class Demo {
public:
    explicit Demo(Console& out) : out_(out), start_(Clock::now()) {}

    int Run(const Args& args);

private:
    std::string Stamp() const {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
        return Format("%3lld.%03lld ", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    }
    void Say(const std::string& text) { out_.Line(Stamp() + text); }
    int Fail(const std::string& reason, int status = kExitProblems) {
        Error("demo", reason);
        return status;
    }
    void PlayScript();
    void PumpMessages(HWND window, UINT msgId, unsigned forMs);
    // Sleeps, unless the demo is being stopped; false then.
    bool Pause(unsigned ms);

    Console& out_;
    Clock::time_point start_;
    KeyFileContents keys_;
    std::unique_ptr<irmansim::Device> device_;
    std::atomic<unsigned> sent_{0}, delivered_{0}, keyEvents_{0}, windowMessages_{0};
    std::atomic<bool> playing_{false};
    StopSignals* signals_ = nullptr;
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stopping_ = false;
};

void Demo::PlayScript() {
    for (const Press& p : kScript) {
        uint64_t raw = kUnboundCode;
        if (p.key != nullptr)
            for (const auto& b : keys_.bindings)
                if (b.second.name == p.key) raw = b.first;
        uint8_t bytes[6];
        irmansim::CodeBytes(static_cast<uint32_t>(raw), static_cast<uint32_t>(raw >> 32), bytes);
        const std::string what = p.key != nullptr ? p.key : "a button the key file does not bind";
        Say(out_.Paint(p.holdMs > 0 ? Format("press and hold %s for %u ms", what.c_str(), p.holdMs)
                                    : "press " + what,
                       Colour::Bold));
        const auto until = Clock::now() + std::chrono::milliseconds(p.holdMs);
        unsigned repeats = 0;
        do {
            if (!device_->SendCode(bytes)) {
                Say("the simulated device stopped sending");
                return;
            }
            ++sent_;
            ++repeats;
            if (p.holdMs == 0) break;
            if (!Pause(kRepeatMs)) return;
        } while (Clock::now() < until);
        if (p.holdMs > 0)
            Say(Format("release %s: the device sent its code %u times, one every %u ms; the receiver lets one "
                       "code through per 500 ms",
                       what.c_str(), repeats, kRepeatMs));
        if (!Pause(p.pauseAfterMs)) return;
    }
}

bool Demo::Pause(unsigned ms) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    return !stopChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void Demo::PumpMessages(HWND window, UINT msgId, unsigned forMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(forMs);
    for (;;) {
        if (signals_->Take() != 0) {
            // Ctrl-C: the player stops, and everything is cleaned up as at the normal end.
            Error("demo", "interrupted");
            std::lock_guard<std::mutex> lock(stopMutex_);
            stopping_ = true;
            stopChanged_.notify_all();
        }
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(stopMutex_);
            stopping = stopping_;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if ((left <= 0 || stopping) && !playing_) break;
        MSG msg;
        // Short slices, so that a Ctrl-C is seen at once.
        const DWORD slice = left > 0 && left < 100 ? static_cast<DWORD>(left) : 100;
        if (!TovarraWaitMessage(&msg, window, slice)) continue;
        if (msg.message != msgId) continue;
        ++windowMessages_;
        Say(Format("    window message WM_IRMESSAGE (0x%X): wParam %s, lParam %ld", msgId,
                   KeyLabel(static_cast<uint32_t>(msg.wParam)).c_str(), static_cast<long>(msg.lParam)));
    }
}

int Demo::Run(const Args& args) {
    if (!args.positional.empty()) return UsageError("demo", "unexpected argument '" + args.positional[0] + "'");

    StopSignals signals;  // before any thread exists: Ctrl-C ends the demo cleanly
    signals_ = &signals;

    // Everything the demo touches lives here; set before the runtime reads any of it.
    TempDirectory dir;
    if (dir.Path().empty()) return Fail("cannot create a temporary directory");
    const std::string settings = dir.Path() + "/settings.ini";
    const std::string registry = dir.Path() + "/registry.reg";
    setenv("TOVARRA_SETTINGS", settings.c_str(), 1);
    setenv("TOVARRA_REGISTRY", registry.c_str(), 1);
    Say("settings " + settings + ", registry " + registry);

    std::string keyFile = args.Value("--keys");
    std::string error;
    if (keyFile.empty()) {
        keyFile = dir.Path() + "/lounge-remote.keys";
        if (!WriteFileAtomically(keyFile, kSampleKeyFile, &error)) return Fail(keyFile + ": " + error);
    }
    if (!ReadBindings(keyFile, &keys_, &error)) return Fail(keyFile + ": " + error);
    Say(Format("key file %s: %zu bindings", keyFile.c_str(), keys_.bindings.size()));

    irmansim::Options options;
    device_ = irmansim::Device::OpenPty(options, &error);
    if (!device_) return Fail("cannot start the simulated IRMan device: " + error);
    setenv("TOVARRA_COM1", device_->DevicePath().c_str(), 1);
    Say("simulated IRMan device on " + device_->DevicePath() + ", mapped to COM1");

    const std::string module = ModulePath(args.Value("--module"));
    if (!CanRead(module, &error))
        return Fail(module + ": " + error + " (give the module with --module PATH)", kExitModule);
    HRESULT hr = TovarraRegisterServer(module.c_str(), FALSE);
    if (FAILED(hr)) return Fail(module + ": registering failed: " + HResultText(hr), kExitModule);
    Say("registered " + module);

    ComApartment com;
    if (FAILED(com.Result())) return Fail("cannot start the COM runtime: " + HResultText(com.Result()), kExitModule);
    IReceiver* receiver = CreateReceiver("demo");
    if (receiver == nullptr) return kExitModule;
    Say("created a receiver by \"Tovarra.Receiver\"");

    StatusListener status([this](const std::string& text) { Say(out_.Paint("status: " + text, Colour::Cyan)); });
    CallbackListener* raw = CallbackListener::Create([this](ULONG low, ULONG high) -> HRESULT {
        ++delivered_;
        const uint64_t code = RawCode(low, high);
        auto found = keys_.bindings.find(code);
        Say("raw code " + FormatRawCode(code) + " -> " +
            (found != keys_.bindings.end() ? out_.Paint(KeyLabel(found->second.code), Colour::Green)
                                           : out_.Paint("unbound", Colour::Dim)));
        return S_OK;
    });
    CallbackListener* key = CallbackListener::Create([this](ULONG code, ULONG data) -> HRESULT {
        ++keyEvents_;
        Say(Format("    key listener: %s, data %lu", KeyLabel(code).c_str(), static_cast<unsigned long>(data)));
        return S_OK;
    });
    HWND window = CreateWindowExA(0, "Message", "tovarra demo", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    UINT msgId = 0;

    int result = kExitOk;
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
        // SelectIrman: the IRMan driver on COM1, with the status listener on it.
        receiver->RegisterDriverStatusCallback(status.Address());
        const int irman = FindIrmanDriver(receiver);
        if (irman < 0) {
            Error("demo", "the module has no IRMan driver");
            result = kExitModule;
        }
        if (result == kExitOk && check(receiver->SetDriver(static_cast<ULONG>(irman)), "SetDriver(IRMan)")) {
            Say(Format("selected driver %d, the IRMan driver", irman));
            receiver->RegisterDriverStatusCallback(status.Address());
            const unsigned seen = status.Count();
            if (check(receiver->SetDriverOption(0), "SetDriverOption(COM1)")) {
                Say("selected COM1");
                status.WaitForSettled(seen, 3000);
                if (receiver->InitOK() != S_OK) {
                    Error("demo", "COM1 (" + device_->DevicePath() + "): " + status.Latest());
                    result = kExitDevice;
                }
            }
        }
    }
    if (result == kExitOk) {
        Bstr name(keyFile);
        check(receiver->SetFilename(name.get()), "SetFilename");
        check(receiver->AddRawCallback(raw), "AddRawCallback");
        check(receiver->AddCallback(key), "AddCallback");
        check(receiver->AddPostbackWindow(window, &msgId), "AddPostbackWindow");
    }
    if (result == kExitOk) {
        Say(Format("listening: a raw listener, a key listener and a window (message 0x%X)", msgId));
        playing_ = true;
        player = std::thread([this] {
            PlayScript();
            playing_ = false;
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
    receiver->Release();
    receiver = nullptr;
    raw->WaitUntilOnlyOwner(3000);
    key->WaitUntilOnlyOwner(3000);
    raw->Release();
    key->Release();
    if (window != nullptr) DestroyWindow(window);

    if (result != kExitOk) return result;
    if (stopping_) return kExitInterrupted;
    const unsigned sent = sent_, delivered = delivered_;
    Say(out_.Paint(Format("summary: %u codes sent, %u delivered, %u gated, %u keys, %u window messages", sent,
                          delivered, sent >= delivered ? sent - delivered : 0, keyEvents_.load(),
                          windowMessages_.load()),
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
