// `tovarra learn`: records a remote control into a key file, asking for one key at a time.
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "keymap/key_vocabulary.h"
#include "platform/clock.h"
#include "platform/event_wait.h"
#include "platform/file_path.h"
#include "platform/local_time.h"
#include "platform/standard_input.h"
#include "platform/stop_request.h"
#include "platform/wake_channel.h"
#include "tools/cli/atomic_file.h"
#include "tools/cli/bindings.h"
#include "tools/cli/bstr.h"
#include "tools/cli/callback_listener.h"
#include "tools/cli/com_apartment.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/driver_texts.h"
#include "tools/cli/error_text.h"
#include "tools/cli/irman_selection.h"
#include "tools/cli/key_synonyms.h"
#include "tools/cli/lirc_names.h"
#include "tools/cli/lirc_options.h"
#include "tools/cli/ports.h"
#include "tools/cli/status_listener.h"
#include "tools/cli/tool_settings.h"

namespace cli {

namespace {

// Runs the learning session: it asks for keys one by one, takes the code each button sends and
// adds the results to the key file. RunLearn builds a list of Learned entries and walks it with an
// index in a single loop. Codes arrive from the receiver's callback through a WakeChannel and
// typed commands through LineReader; WaitForEvent waits for both, so the callback never touches
// the list. Nothing is written until the receiver has been let go; then FileWithEntries appends
// the captured entries to the old text.
struct Learned {
    std::string name;
    uint64_t raw = 0;
    bool captured = false;
};

// "play", "PLAY" and "irvk_play" all name IRVK_PLAY; empty when it names no key.
std::string KeyFromArgument(const std::string& text) {
    std::string u;
    for (char c : text) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u.compare(0, 5, "IRVK_") != 0) u = "IRVK_" + u;
    for (size_t i = 0; i < keymap::IrvkCount(); ++i)
        if (u == keymap::IrvkName(i) && keymap::IrvkCode(i) != 0) return u;
    return std::string();
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// "2024-05-17 14:03", local time.
std::string Today() {
    const platform::LocalTime t = platform::CurrentLocalTime();
    return Format("%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
}

// The learned entries in key-file form, after a comment line that says when.
std::string LearnedEntries(const std::vector<Learned>& learned) {
    std::string text = "# learned with tovarra learn on " + Today() + "\n";
    for (const auto& l : learned)
        if (l.captured) text += Format("%-22s %s\n", l.name.c_str(), KeyFileNumbers(l.raw).c_str());
    return text;
}

// The new file: the old one unchanged, then the learned entries.
std::string FileWithEntries(const std::string& old, bool existed, const std::vector<Learned>& learned) {
    std::string text = old;
    if (!existed || old.empty())
        text += "# Tovarra key file: a key name, then the raw code's low and high half in hexadecimal.\n";
    else if (text.back() != '\n')
        text += '\n';
    return text + LearnedEntries(learned);
}

// The keys most remotes have, asked for in this order when no key is named: power, the digits,
// the arrows with enter, back and menu, the transport keys, volume and mute, channel up and down.
// `--all` goes on with every other key in table order.
constexpr const char* kCommonKeys[] = {
    "IRVK_OFF",
    "IRVK_0",
    "IRVK_1",
    "IRVK_2",
    "IRVK_3",
    "IRVK_4",
    "IRVK_5",
    "IRVK_6",
    "IRVK_7",
    "IRVK_8",
    "IRVK_9",
    "IRVK_UP",
    "IRVK_DOWN",
    "IRVK_LEFT",
    "IRVK_RIGHT",
    "IRVK_ENTER",
    "IRVK_BACK",
    "IRVK_MENU",
    "IRVK_PLAY",
    "IRVK_PAUSE",
    "IRVK_STOP",
    "IRVK_FASTFORWARD",
    "IRVK_FASTBACKWARD",
    "IRVK_VOLUMEUP",
    "IRVK_VOLUMEDOWN",
    "IRVK_MUTE",
    "IRVK_CHANNELUP",
    "IRVK_CHANNELDOWN",
};

bool IsCommonKey(const std::string& name) {
    for (const char* k : kCommonKeys)
        if (name == k) return true;
    return false;
}

// A button held down, or pressed twice in a hurry, sends its code again: within this long of
// the code before, the same code is not a new press.
constexpr uint32_t kRepeatMs = 1200;

// Lines typed at a prompt, gathered until a line feed arrives.
class LineReader {
public:
    // 1: a line in *line; 0: nothing complete yet; -1: end of input.
    int Take(std::string* line) {
        for (;;) {
            const size_t nl = m_pending.find('\n');
            if (nl != std::string::npos) {
                *line = m_pending.substr(0, nl);
                m_pending.erase(0, nl + 1);
                return 1;
            }
            // Input that ends without a line feed still counts: "q" and then the end gives the
            // line "q" first and -1 on the next call.
            if (m_ended) {
                if (m_pending.empty()) return -1;
                *line = m_pending;
                m_pending.clear();
                return 1;
            }
            return 0;
        }
    }
    void Fill() {
        char buf[256];
        size_t got = 0;
        switch (platform::ReadStandardInput(buf, sizeof buf, &got)) {
            case platform::InputRead::Data: m_pending.append(buf, got); break;
            case platform::InputRead::Empty: break;
            // A failed read counts as the end of input, so the session stops instead of waiting
            // for more.
            case platform::InputRead::End:
            case platform::InputRead::Failed: m_ended = true; break;
        }
    }

private:
    std::string m_pending;
    bool m_ended = false;
};

}  // namespace

int RunLearn(const Args& args) {
    std::string path = args.Value("--keys");
    std::string port = args.Value("--port");
    if (!port.empty() && ParsePort(port) < 0)
        return UsageError("learn", "'" + port + "' is not a port; give COM1 to COM4");
    // A port or device asks for the IRMan driver; without them the LIRC driver, when current,
    // is used as it is.
    const bool irmanAsked = !port.empty() || args.Has("--device");
    // Without --keys, the key file last used or set.
    const bool remembered = path.empty() && RememberedKeyFile(&path);
    if (path.empty())
        return UsageError("learn",
                          "give the key file to write with --keys FILE (or set one with 'tovarra keyfile FILE')");
    // The name as messages show it: a remembered one comes from the settings file.
    const std::string shown = PrintableText(path);

    std::vector<std::string> wanted;
    for (const auto& a : args.positional) {
        const std::string key = KeyFromArgument(a);
        if (key.empty()) return UsageError("learn", "'" + a + "' is not a key name (the IRVK_ names, e.g. IRVK_PLAY)");
        wanted.push_back(key);
    }
    if (args.Has("--device")) {
        const int used = UseDeviceForThisRun("learn", port, args.Value("--device"), &port);
        if (used != kExitOk) return used;
    }

    // What the file binds already stays; its codes are not taken again for other keys.
    std::string old, error;
    KeyFileContents existing;
    std::error_code ec;
    const bool existed = std::filesystem::exists(platform::FsPath(path), ec);
    if (existed) {
        if (!ReadBindings(path, &existing, &error) || !ReadWholeFile(path, &old, &error)) {
            Error("learn", shown + ": " + error);
            return kExitProblems;
        }
        if (existing.stopped) {
            Error("learn", shown + ":" + std::to_string(existing.stopLine) + ": reading stops here (" +
                               existing.stopReason +
                               "), so entries added after it would never be read; mend it first " +
                               "(see 'tovarra check " + shown + "')");
            return kExitProblems;
        }
    }
    std::map<std::string, unsigned> boundInFile;  // key name -> how many codes the file binds to it
    for (const auto& b : existing.bindings) ++boundInFile[b.second.name];

    std::vector<Learned> keys;
    unsigned alreadyBound = 0;
    if (wanted.empty()) {
        std::vector<std::string> names(std::begin(kCommonKeys), std::end(kCommonKeys));
        if (args.Has("--all"))
            for (size_t i = 0; i < keymap::IrvkCount(); ++i)
                // IRVK_UNKNOWN binds nothing
                if (keymap::IrvkCode(i) != 0 && !IsCommonKey(keymap::IrvkName(i))) names.push_back(keymap::IrvkName(i));
        for (const std::string& name : names) {
            if (boundInFile.count(name) != 0) {
                ++alreadyBound;
                continue;
            }
            keys.push_back({name, 0, false});
        }
    } else {
        for (const auto& w : wanted) keys.push_back({w, 0, false});
    }

    Console out;
    if (remembered) out.Line("key file " + shown + " (the one last used or set; --keys FILE for another)");
    // The file in use is the one monitor and learn take next time without --keys.
    auto remember = [&]() {
        std::string why;
        if (!remembered && !RememberKeyFile(path, &why))
            Error("learn", shown + " is not remembered as the key file: " + why);
    };
    if (alreadyBound == 1)
        out.Line("1 key is bound in " + shown + " already and is not asked for (name it to add a code)");
    else if (alreadyBound > 1)
        out.Line(Format("%u keys are bound in %s already and are not asked for (name them to add a code)", alreadyBound,
                        shown.c_str()));
    if (keys.empty()) {
        out.Line(std::string(wanted.empty() && !args.Has("--all") ? "every key of the usual set" : "every key") +
                 " is bound in " + shown + " already; nothing to learn" +
                 (wanted.empty() && !args.Has("--all") ? " (--all asks for the other keys, or name them)" : ""));
        remember();
        return kExitOk;
    }
    // Known before the first key is asked for, so that no button is pressed in vain.
    if (!CanWriteAtomically(path, &error)) {
        Error("learn", shown + ": cannot be written: " + error + "; no key was asked for");
        return kExitProblems;
    }

    platform::StopRequest stop;  // before any thread of the module exists
    platform::WakeChannel codes;
    StatusListener status([&](const std::string& text) { out.Line(out.Paint("status: " + text, Colour::Cyan)); });

    ComApartment com;
    if (FAILED(com.Result())) {
        Error("learn", "cannot start the COM runtime: " + HResultText(com.Result()));
        return kExitModule;
    }
    tovarra::ComPtr<IReceiver> receiver = CreateReceiver("learn");
    if (!receiver) return kExitModule;
    const tovarra::ComPtr<CallbackListener> listener = CallbackListener::Create([&](ULONG low, ULONG high) -> HRESULT {
        const uint64_t raw = RawCode(low, high);
        codes.Post(&raw, sizeof raw);
        return S_OK;
    });

    const bool lirc = !irmanAsked && IsLircCurrent(receiver.Get());
    int result = lirc ? UseLirc("learn", receiver.Get(), &status) : SelectIRMan("learn", receiver.Get(), port, &status);
    // lircd's names for each press, from a connection of the tool's own beside the driver's.
    LircWatcher watcher;
    bool named = false;
    if (result == kExitOk && lirc) {
        ULONG option = 0;
        receiver->GetDriverOption(&option);
        std::string problem;
        named = watcher.Start(option, &problem);
        if (!named) Error("learn", "codes show without lircd's button names: " + problem);
    }
    if (result == kExitOk) {
        const HRESULT hr = receiver->AddRawCallback(listener.Get());
        if (FAILED(hr)) {
            Error("learn", "cannot add the raw listener: " + HResultText(hr));
            result = kExitModule;
        }
    }

    if (result == kExitOk) {
        // The driver's status comes before the first prompt. When the driver was running before
        // the status listener was registered, no report of it is coming: it is shown here. (The
        // status is read under the driver's status lock, so a report under way has been shown.)
        BSTR text = nullptr;
        receiver->GetDriverStatus(&text);
        const std::string current = TakeBstr(text);
        if (status.Latest().empty() && !IsTransitionalStatus(current))
            out.Line(out.Paint("status: " + current, Colour::Cyan));
        else
            status.WaitForSettled(0, 3000);
    }

    bool interrupted = false;
    if (result == kExitOk) {
        out.Line(
            "At each key: press its button, or Enter to skip it, r Enter to redo the previous key, "
            "q Enter to stop.");
        LineReader input;
        platform::WaitSources sources;
        sources.stop = &stop;
        sources.wake = &codes;
        sources.standardInput = true;
        size_t index = 0;
        bool prompt = true;
        platform::Clock& clock = platform::CurrentClock();
        bool haveLast = false;
        uint64_t lastRaw = 0;
        uint32_t lastTime = 0;
        bool repeatSaid = false;  // a run of repeats is mentioned once
        bool stop = false;
        while (index < keys.size() && !stop) {
            Learned& key = keys[index];
            if (prompt) {
                out.Line(Format("%zu/%zu ", index + 1, keys.size()) + out.Paint(key.name, Colour::Bold) +
                         ": press the button, Enter to skip");
                prompt = false;
            }
            const platform::WaitResult event = platform::WaitForEvent(sources, platform::kWaitForever);
            if (event == platform::WaitResult::Stop) {
                interrupted = true;
                break;
            }
            if (event == platform::WaitResult::Failed) {
                Error("learn", "cannot wait for codes: the system refused the wait");
                break;
            }
            if (event == platform::WaitResult::Wake) {
                uint64_t raw = 0;
                if (!codes.Take(&raw, sizeof raw)) continue;
                const uint32_t now = clock.TickCount();
                const bool repeat = haveLast && raw == lastRaw && static_cast<uint32_t>(now - lastTime) < kRepeatMs;
                lastTime = now;
                if (repeat) {
                    if (!repeatSaid)
                        out.Line("  " + FormatRawCode(raw) + " came again within 1.2 s: taken as a repeat of the " +
                                 "button just pressed, not as a press for " + key.name);
                    repeatSaid = true;
                    continue;
                }
                haveLast = true;
                repeatSaid = false;
                lastRaw = raw;
                // The code as lircd sent it, with its button and remote.
                LircPress line;
                unsigned dropped = 0;
                const bool hasLine = named && watcher.LineFor(raw, 200, &line, &dropped);
                const std::string code = hasLine ? line.codeText : FormatRawCode(raw);
                std::string owner;
                for (const auto& k : keys)
                    if (k.captured && k.raw == raw && &k != &key) owner = k.name + " in this session";
                auto inFile = existing.bindings.find(raw);
                if (owner.empty() && inFile != existing.bindings.end() && inFile->second.name != key.name)
                    owner = inFile->second.name + " at " + shown + ":" + std::to_string(inFile->second.line);
                const std::string names =
                    hasLine ? " " + PrintableText(line.button) + " of remote " + PrintableText(line.remote) : "";
                if (!owner.empty()) {
                    out.Line(out.Paint("  " + code + names + " is already bound to " + owner, Colour::Yellow) +
                             "; press another button");
                    continue;
                }
                if (inFile != existing.bindings.end()) {
                    out.Line("  " + code + names + " is bound to " + key.name + " in " + shown + " already; kept");
                    key.captured = false;
                } else {
                    key.raw = raw;
                    key.captured = true;
                    std::string text =
                        "  " + out.Paint(key.name, Colour::Green) + " = " + code + " (" + KeyFileNumbers(raw) + ")";
                    if (hasLine) {
                        text += ", lircd's" + names;
                        // A name that stands for another key: perhaps the wrong button was pressed.
                        const std::string meant = IrvkForOtherName(line.button);
                        if (!meant.empty() && meant != key.name)
                            text += out.Paint("; that name stands for " + meant, Colour::Yellow) +
                                    (index + 1 < keys.size() ? " (r Enter redoes " + key.name + ")" : "");
                    }
                    out.Line(text);
                }
                ++index;
                prompt = true;
                continue;
            }
            if (event == platform::WaitResult::Input) {
                input.Fill();
                std::string line;
                int got;
                while (!stop && index < keys.size() && (got = input.Take(&line)) != 0) {
                    if (got < 0) {
                        stop = true;
                        break;
                    }
                    const std::string t = Trim(line);
                    if (t.empty()) {
                        keys[index].captured = false;
                        out.Line("  skipped " + keys[index].name);
                        ++index;
                        prompt = true;
                    } else if (t == "r" || t == "R" || t == "redo") {
                        if (index == 0) {
                            out.Line("  there is no previous key to redo");
                        } else {
                            --index;
                            keys[index].captured = false;
                            haveLast = false;
                            out.Line("  redo " + keys[index].name);
                        }
                        prompt = true;
                    } else if (t == "q" || t == "Q" || t == "quit") {
                        stop = true;
                    } else {
                        out.Line("  Enter skips " + keys[index].name + ", r redoes the previous key, q stops");
                    }
                }
            }
        }
    }

    // The receiver lets go of its listeners at the end of its teardown (which may finish on the
    // reader's thread when a delivery was under way): until then they and what they use stay.
    receiver.Reset();
    listener->WaitUntilOnlyOwner(2000);
    if (result != kExitOk) return result;

    unsigned count = 0;
    for (const auto& k : keys) count += k.captured ? 1 : 0;
    if (count == 0) {
        out.Line("nothing learned; " + shown + (existed ? " is unchanged" : " was not written"));
        if (existed) remember();
        return interrupted ? kExitInterrupted : kExitOk;
    }
    if (!WriteFileAtomically(path, FileWithEntries(old, existed, keys), &error)) {
        // Nothing learned is lost: the entries go to stdout, ready to be added to a key file.
        Error("learn", shown + ": cannot write: " + error + "; the " + (count == 1 ? "entry" : "entries") +
                           " learned follow on standard output");
        std::string entries = LearnedEntries(keys);
        entries.pop_back();
        out.Line(entries);
        return kExitProblems;
    }
    out.Line(Format("wrote %u new %s to %s", count, count == 1 ? "entry" : "entries", shown.c_str()));
    remember();
    return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace cli
