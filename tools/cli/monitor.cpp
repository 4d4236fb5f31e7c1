// `tovarra monitor`: the live view of a receiver, one line per button press.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "drivers/debug_channels.h"
#include "platform/environment.h"
#include "platform/event_wait.h"
#include "platform/local_time.h"
#include "platform/standard_input.h"
#include "platform/stop_request.h"
#include "platform/wake_channel.h"
#include "tools/cli/bindings.h"
#include "tools/cli/bstr.h"
#include "tools/cli/callback_listener.h"
#include "tools/cli/com_apartment.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/driver_texts.h"
#include "tools/cli/error_text.h"
#include "tools/cli/irman_selection.h"
#include "tools/cli/lirc_names.h"
#include "tools/cli/lirc_options.h"
#include "tools/cli/ports.h"
#include "tools/cli/status_listener.h"
#include "tools/cli/tool_settings.h"

namespace cli {

namespace {

// "14:03:27.512", local time.
std::string Now() {
    const platform::LocalTime t = platform::CurrentLocalTime();
    return Format("%02d:%02d:%02d.%03d", t.hour, t.minute, t.second, t.millisecond);
}

// What wakes the monitor's loop: a message of a kind and, for a code, the code.
enum Wake : uint8_t { kWakeOutputGone = 1, kWakeDriverStopped = 2, kWakeCode = 3 };
constexpr size_t kWakeSize = 1 + sizeof(uint64_t);

void PostWake(platform::WakeChannel& wake, uint8_t kind, uint64_t code = 0) {
    uint8_t message[kWakeSize];
    message[0] = kind;
    std::memcpy(message + 1, &code, sizeof code);
    wake.Post(message, sizeof message);
}

// How long a delivered code waits for the server's line to reach the tool's own connection.
constexpr uint32_t kLineWaitMs = 200;
// A repeat line read this long ago that no delivery took was dropped by the gate.
constexpr uint32_t kUndeliveredMs = 1000;

// Asks the module, through this process's environment, for its debug lines on standard error:
// the channels TOVARRA_DEBUG names, or all of them. The module reads both variables when it
// creates a receiver.
bool AskForDebugLines() {
    std::string channels;
    if (!platform::GetEnvironmentValue(drivers::kDebugChannelsVariable, &channels) &&
        !platform::SetEnvironmentValue(drivers::kDebugChannelsVariable, "+all"))
        return false;
    return platform::SetEnvironmentValue(drivers::kDebugOutputVariable, "stderr");
}

}  // namespace

int RunMonitor(const Args& args) {
    if (!args.positional.empty()) return UsageError("monitor", "unexpected argument '" + args.positional[0] + "'");
    std::string keysPath = args.Value("--keys");
    std::string port = args.Value("--port");
    if (!port.empty() && ParsePort(port) < 0)
        return UsageError("monitor", "'" + port + "' is not a port; give COM1 to COM4");
    const bool rawForm = args.Has("--raw");
    // A port or device asks for the IRMan driver; without them the LIRC driver, when current,
    // is used as it is.
    const bool irmanAsked = !port.empty() || args.Has("--device");
    if (args.Has("--device")) {
        const int used = UseDeviceForThisRun("monitor", port, args.Value("--device"), &port);
        if (used != kExitOk) return used;
    }
    // Without --keys, the key file last used or set.
    const bool remembered = keysPath.empty() && RememberedKeyFile(&keysPath);
    // The name as messages show it: a remembered one comes from the settings file.
    const std::string shownPath = PrintableText(keysPath);
    if (remembered) Error("monitor", "key file " + shownPath + " (the one last used or set; --keys FILE for another)");

    KeyFileContents keys;
    if (!keysPath.empty()) {
        std::string error;
        if (!ReadBindings(keysPath, &keys, &error)) {
            Error("monitor",
                  shownPath + ": " + error +
                      (remembered ? " (give another key file with --keys FILE or 'tovarra keyfile FILE')" : ""));
            return kExitProblems;
        }
        if (!remembered && !RememberKeyFile(keysPath, &error))
            Error("monitor", shownPath + " is not remembered as the key file: " + error);
        if (keys.stopped)
            Error("monitor", shownPath + ":" + std::to_string(keys.stopLine) + ": reading stops here (" +
                                 keys.stopReason + "); later entries bind nothing (see 'tovarra check " + shownPath +
                                 "')");
    }

    platform::StopRequest stop;  // before any thread of the module exists
    platform::WakeChannel wake;
    Console out;
    std::atomic<bool> watching{false};
    std::atomic<unsigned> received{0};

    StatusListener status([&](const std::string& text) {
        out.Line(out.Paint(Now() + "  status: " + text, Colour::Cyan));
        if (watching && (text == kStatusNotRunning || text == kStatusNoDevice)) PostWake(wake, kWakeDriverStopped);
    });

    if (args.Has("--verbose") && !AskForDebugLines())
        Error("monitor", "cannot ask the module for its debug lines: the environment could not be changed");

    ComApartment com;
    if (FAILED(com.Result())) {
        Error("monitor", "cannot start the COM runtime: " + HResultText(com.Result()));
        return kExitModule;
    }
    tovarra::ComPtr<IReceiver> receiver = CreateReceiver("monitor");
    if (!receiver) return kExitModule;

    // The line of one press: the time, the code (with lircd's names when its line was read) and
    // the key it is bound to, or what would bind it.
    const auto showPress = [&](uint64_t raw, const LircPress* line) {
        auto found = keys.bindings.find(raw);
        std::string key = found != keys.bindings.end() ? out.Paint(Printable(found->second.name), Colour::Green)
                                                       : out.Paint("unbound", Colour::Dim);
        if (line != nullptr && found == keys.bindings.end()) key += SuggestedEntry(*line);
        const std::string code = line != nullptr ? LircPressText(*line, rawForm)
                                 : rawForm       ? KeyFileNumbers(raw)
                                                 : FormatRawCode(raw);
        if (!out.Line(Now() + "  " + code + "  " + key)) PostWake(wake, kWakeOutputGone);
    };
    // With the LIRC driver, codes are shown by the loop, which has the server's lines.
    std::atomic<bool> viaLoop{false};
    const tovarra::ComPtr<CallbackListener> rawListener =
        CallbackListener::Create([&](ULONG low, ULONG high) -> HRESULT {
            const uint64_t raw = RawCode(low, high);
            ++received;
            if (viaLoop)
                PostWake(wake, kWakeCode, raw);
            else
                showPress(raw, nullptr);
            return S_OK;
        });

    const bool lirc = !irmanAsked && IsLircCurrent(receiver.Get());
    int result =
        lirc ? UseLirc("monitor", receiver.Get(), &status) : SelectIRMan("monitor", receiver.Get(), port, &status);
    if (result == kExitOk && !keysPath.empty()) {
        Bstr name(keysPath);
        const HRESULT hr = receiver->SetFilename(name.get());
        if (FAILED(hr)) {
            Error("monitor", shownPath + ": the receiver refused the key file: " + HResultText(hr));
            result = kExitProblems;
        }
    }
    // lircd's names for each press, from a connection of the tool's own beside the driver's.
    LircWatcher watcher;
    if (result == kExitOk && lirc) {
        ULONG option = 0;
        receiver->GetDriverOption(&option);
        std::string problem;
        if (watcher.Start(option, &problem))
            viaLoop = true;
        else
            Error("monitor", "codes show without lircd's button names: " + problem);
    }
    if (result == kExitOk) {
        HRESULT hr = receiver->AddRawCallback(rawListener.Get());
        if (FAILED(hr)) {
            Error("monitor", "cannot add the raw listener: " + HResultText(hr));
            result = kExitModule;
        }
    }

    if (result == kExitOk) {
        watching = true;
        // Standard input is watched for its end only when someone can end it: a terminal or a
        // pipe. /dev/null or a file would end it at once.
        const bool input = platform::StandardInputCanEndLater();
        // The driver may have opened the port before the listener was registered.
        status.ShowCurrent(receiver.Get());
        if (keysPath.empty())
            Error("monitor",
                  "no key file is loaded, so every code shows as unbound; give --keys FILE, or set one with 'tovarra "
                  "keyfile FILE', to see its keys");
        // The gate, which the debug lines show press by press.
        if (!args.Has("--verbose"))
            Error("monitor", lirc ? "a held button's repeats are dropped until 500 ms have passed since the last code "
                                    "delivered (--verbose shows each one dropped)"
                                  : "a code within 500 ms of the last one delivered is dropped: leave at least half a "
                                    "second between presses (--verbose shows each one dropped)");
        Error("monitor", std::string("waiting for codes; stop with Ctrl-C") + (input ? " or Ctrl-D" : ""));
        bool droppedSaid = args.Has("--verbose");
        const auto tellDropped = [&](unsigned dropped) {
            if (dropped == 0 || droppedSaid) return;
            droppedSaid = true;
            Error("monitor",
                  "a held button's repeat was dropped: less than 500 ms had passed since the last code "
                  "delivered");
        };
        platform::WaitSources sources;
        sources.stop = &stop;
        sources.wake = &wake;
        sources.standardInput = input;
        for (bool done = false; !done;) {
            switch (platform::WaitForEvent(sources, viaLoop ? 500 : platform::kWaitForever)) {
                case platform::WaitResult::Stop: done = true; break;
                case platform::WaitResult::Wake: {
                    uint8_t message[kWakeSize];
                    if (!wake.Take(message, sizeof message)) break;
                    const uint8_t w = message[0];
                    if (w == kWakeOutputGone) done = true;
                    if (w == kWakeCode) {
                        uint64_t raw = 0;
                        std::memcpy(&raw, message + 1, sizeof raw);
                        LircPress line;
                        unsigned dropped = 0;
                        const bool named = watcher.LineFor(raw, kLineWaitMs, &line, &dropped);
                        tellDropped(dropped);
                        showPress(raw, named ? &line : nullptr);
                    }
                    if (w == kWakeDriverStopped) {
                        ULONG option = 0;
                        receiver->GetDriverOption(&option);
                        if (lirc)
                            Error("monitor", "the LIRC driver stopped reading from " + LircEndpointText(option));
                        else
                            Error("monitor", PortWithDevice(static_cast<int>(option)) +
                                                 ": the device went away or stopped answering");
                        result = kExitDevice;
                        done = true;
                    }
                    break;
                }
                case platform::WaitResult::Input: {
                    char buf[256];
                    size_t got = 0;
                    // The end of input (Ctrl-D) ends the monitor, as does input that fails.
                    const platform::InputRead read = platform::ReadStandardInput(buf, sizeof buf, &got);
                    if (read == platform::InputRead::End || read == platform::InputRead::Failed) done = true;
                    break;
                }
                case platform::WaitResult::TimedOut: {
                    unsigned dropped = 0;
                    if (viaLoop) watcher.ExpireUndelivered(kUndeliveredMs, &dropped);
                    tellDropped(dropped);
                    break;
                }
                case platform::WaitResult::Failed:
                    Error("monitor", "cannot wait for codes: the system refused the wait");
                    result = kExitProblems;
                    done = true;
                    break;
            }
        }
        watching = false;
    }

    // Releasing the receiver ends the reader, powers the device down and closes the port.
    // The receiver lets go of its listeners at the end of its teardown (which may finish on the
    // reader's thread when a delivery was under way): until then they and what they use stay.
    receiver.Reset();
    rawListener->WaitUntilOnlyOwner(2000);
    // Codes delivered while the loop was ending are shown still, unless the output went away.
    for (uint8_t message[kWakeSize]; viaLoop && wake.Take(message, sizeof message);) {
        if (message[0] == kWakeOutputGone) break;
        if (message[0] != kWakeCode) continue;
        uint64_t raw = 0;
        std::memcpy(&raw, message + 1, sizeof raw);
        LircPress line;
        unsigned dropped = 0;
        const bool named = watcher.LineFor(raw, 0, &line, &dropped);
        showPress(raw, named ? &line : nullptr);
    }
    if (result == kExitOk)
        Error("monitor", std::to_string(received.load()) + (received == 1 ? " code" : " codes") + " received");
    return result;
}

}  // namespace cli
