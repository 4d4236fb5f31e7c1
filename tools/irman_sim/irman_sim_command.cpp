// The simulator as a command: opens a pty (or attaches to a tty), prints its path, answers the
// host's handshakes and plays codes from standard input or a script file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/irman_sim/irman_sim.h"
#include "tools/irman_sim/sim_script.h"

namespace irmansim {

namespace {

using SteadyClock = std::chrono::steady_clock;

enum ExitCode {
    kExitDone = 0,
    kExitRejected = 1,
    kExitUsage = 2,
    kExitNoDevice = 3,
    kExitNoHandshake = 4,
    kExitInterrupted = 130,
};

const char kHelp[] =
    "Usage: %s [OPTIONS]\n"
    "\n"
    "A simulated IRMan infrared receiver. It opens a pseudo-terminal (or serves TTY with\n"
    "--attach), prints the device path for the host to open, answers the host's handshake (the\n"
    "bytes I then R) with \"OK\", and then sends six-byte codes: from standard input (one a line),\n"
    "or from a script file. Playing starts once the host's first handshake was answered.\n"
    "\n"
    "The first line of output is \"device: PATH\". To let Tovarra use the device as COM1:\n"
    "  export TOVARRA_COM1=PATH\n"
    "\n"
    "Options:\n"
    "  --attach TTY          serve an existing tty (a serial line) instead of a new pty\n"
    "  --script FILE         play FILE instead of reading standard input\n"
    "  --keys FILE           a key file, so that key names send the codes bound to them\n"
    "  --no-wait             start playing at once, without waiting for a handshake\n"
    "  --handshake-timeout MS  give up when a handshake waited for does not come in MS\n"
    "  --stay                after the script, keep serving until interrupted\n"
    "  --no-answer           do not answer handshakes\n"
    "  --wrong-answer        answer \"NO\" instead of \"OK\"\n"
    "  --one-byte            answer \"O\" only\n"
    "  --late MS             answer \"OK\" MS milliseconds late\n"
    "  --hangup-after N      hang up (close the device) after sending N codes\n"
    "  -h, --help            show this help\n"
    "\n"
    "Lines (script file or standard input; '#' begins a comment):\n"
    "  01 02 03 04 05 06     send a code (six hex bytes, spaces optional: 010203040506)\n"
    "  IRVK_PLAY             send the code bound to a key name (needs --keys)\n"
    "  code HEX              send a code given in hex\n"
    "  key NAME              send the code of a key name\n"
    "  hold NAME|HEX MS      a held button: the code now and every 100 ms while MS last\n"
    "  wait MS               pause\n"
    "  bytes HEX             send any bytes (a partial code, stray bytes)\n"
    "  answer ok|none|wrong|one-byte|late MS   how to answer the next handshakes\n"
    "  handshake             wait for the host's next handshake\n"
    "  hangup                hang up: the host's port sees the line go away; then stop\n"
    "\n"
    "Exit status:\n"
    "  0    done: the script was played (with --stay: and then a signal came), or standard\n"
    "       input ended\n"
    "  1    some input lines were rejected, or the device failed while playing\n"
    "  2    bad command line, or a script or key file that cannot be used (nothing was sent)\n"
    "  3    the device could not be opened\n"
    "  4    a handshake did not come within --handshake-timeout\n"
    "  130  interrupted (Ctrl-C, SIGTERM, SIGHUP) before the end\n";

// Output goes out line by line even into a pipe, so a reader sees each line as it happens.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fflush(stdout);
}

// Signals end the command through a pipe that its waits watch.
std::atomic<int> g_signalFd{-1};

extern "C" void OnStopSignal(int) {
    const int saved = errno;
    const int fd = g_signalFd.load();
    if (fd >= 0) {
        const char byte = 1;
        (void)!write(fd, &byte, 1);
    }
    errno = saved;
}

class SignalScope {
public:
    explicit SignalScope(int fd) {
        g_signalFd = fd;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &action, &old_[i]);
    }
    ~SignalScope() {
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &old_[i], nullptr);
        g_signalFd = -1;
    }

private:
    static constexpr size_t kCount = 3;
    static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[kCount];
};

struct Pipe {
    int fds[2] = {-1, -1};
    bool Open() {
        if (pipe(fds) != 0) return false;
        for (int fd : fds) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        return true;
    }
    void Drain() {
        char buffer[64];
        while (read(fds[0], buffer, sizeof buffer) > 0) {
        }
    }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

struct Settings {
    std::string attach;
    std::string script;
    std::string keys;
    Options options;
    bool noWait = false;
    bool stay = false;
    std::optional<uint32_t> handshakeTimeoutMs;
    int hangupAfter = 0;  // 0: never
};

enum class Flow { Next, End, Failed, Interrupted, NoHandshake };

class Player {
public:
    Player(Device& device, const Settings& settings, int stopFd, int handshakeFd, const std::atomic<int>& answered)
        : device_(device), settings_(settings), stopFd_(stopFd), handshakeFd_(handshakeFd), answered_(answered) {}

    // Waits for the host's next handshake (counting those that came already).
    Flow AwaitHandshake() {
        const int target = consumed_ + 1;
        const auto deadline = settings_.handshakeTimeoutMs
                                  ? std::optional(SteadyClock::now() + std::chrono::milliseconds(*settings_.handshakeTimeoutMs))
                                  : std::nullopt;
        for (;;) {
            if (answered_.load() >= target) {
                consumed_ = target;
                return Flow::Next;
            }
            if (device_.IsHungUp()) return LineGone();
            int timeout = -1;
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
                if (left <= 0) {
                    fprintf(stderr, "%s: no handshake from the host within %u ms\n", device_.DevicePath().c_str(),
                            *settings_.handshakeTimeoutMs);
                    return Flow::NoHandshake;
                }
                timeout = static_cast<int>(left);
            }
            pollfd fds[2] = {{stopFd_, POLLIN, 0}, {handshakeFd_, POLLIN, 0}};
            if (poll(fds, 2, timeout) < 0 && errno != EINTR) return Flow::Failed;
            if (fds[0].revents != 0) return Flow::Interrupted;
            if (fds[1].revents != 0) {
                char buffer[64];
                while (read(handshakeFd_, buffer, sizeof buffer) > 0) {
                }
            }
        }
    }

    // Sleeps until `until`; Interrupted when a stop signal came first.
    Flow SleepUntil(SteadyClock::time_point until) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()).count();
            if (left <= 0) return Flow::Next;
            pollfd fd{stopFd_, POLLIN, 0};
            const int ready = poll(&fd, 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR) return Flow::Failed;
            if (ready > 0) return Flow::Interrupted;
        }
    }

    Flow WaitForStop() {
        pollfd fd{stopFd_, POLLIN, 0};
        while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
        }
        return Flow::Interrupted;
    }

    Flow Run(const Action& action) {
        switch (action.op) {
            case Op::Wait: return SleepUntil(SteadyClock::now() + std::chrono::milliseconds(action.ms));
            case Op::Code: return SendCode(action.bytes.data(), action.label, "");
            case Op::Hold: {
                const auto start = SteadyClock::now();
                const auto end = start + std::chrono::milliseconds(action.ms);
                for (uint32_t at = 0; at == 0 || at < action.ms; at += kHoldRepeatMs) {
                    Flow flow = SleepUntil(start + std::chrono::milliseconds(at));
                    if (flow == Flow::Next) flow = SendCode(action.bytes.data(), action.label, " (held)");
                    if (flow != Flow::Next) return flow;
                }
                return SleepUntil(end);
            }
            case Op::Bytes:
                if (!device_.SendBytes(action.bytes.data(), action.bytes.size())) return LineGone();
                Say("sent bytes %s\n", HexText(action.bytes.data(), action.bytes.size()).c_str());
                return Flow::Next;
            case Op::HangUp:
                device_.HangUp();
                Say("hung up\n");
                return Flow::End;
            case Op::Answer:
                device_.SetOptions(action.answer);
                if (action.answer.handshake == Handshake::Late)
                    Say("answering handshakes: OK after %u ms\n", action.answer.lateMs);
                else
                    Say("answering handshakes: %s\n", HandshakeName(action.answer.handshake));
                return Flow::Next;
            case Op::Handshake: return AwaitHandshake();
        }
        return Flow::Next;
    }

    int CodesSent() const { return codes_; }

private:
    Flow SendCode(const uint8_t* bytes, const std::string& label, const char* note) {
        if (!device_.SendCode(bytes)) return LineGone();
        ++codes_;
        Say("sent %s%s%s%s\n", HexText(bytes, 6).c_str(), label.empty() ? "" : " ", label.c_str(), note);
        if (settings_.hangupAfter > 0 && codes_ == settings_.hangupAfter) {
            device_.HangUp();
            Say("hung up after %d codes\n", codes_);
            return Flow::End;
        }
        return Flow::Next;
    }

    Flow LineGone() {
        // A stop signal hangs the device up to release a send blocked on a full line.
        pollfd fd{stopFd_, POLLIN, 0};
        if (poll(&fd, 1, 0) > 0) return Flow::Interrupted;
        fprintf(stderr, "%s: the line went away; nothing more can be sent\n", device_.DevicePath().c_str());
        return Flow::Failed;
    }

    Device& device_;
    const Settings& settings_;
    int stopFd_;
    int handshakeFd_;
    const std::atomic<int>& answered_;  // handshakes answered, as the listener last reported
    int consumed_ = 0;
    int codes_ = 0;
};

struct ScriptLine {
    Action action;
    unsigned line;
};

bool ParseScript(const std::string& path, const KeyCodes* keys, std::vector<ScriptLine>* out) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        fprintf(stderr, "%s: is a directory, not a script\n", path.c_str());
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "%s: cannot open: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = true;
    std::string text;
    unsigned number = 0;
    while (std::getline(in, text)) {
        ++number;
        Action action;
        std::string error;
        switch (ParseLine(text, keys, &action, &error)) {
            case LineKind::Empty: break;
            case LineKind::Action: out->push_back({std::move(action), number}); break;
            case LineKind::Error:
                fprintf(stderr, "%s:%u: %s\n", path.c_str(), number, error.c_str());
                ok = false;
                break;
        }
    }
    if (in.bad()) {
        fprintf(stderr, "%s: read failed\n", path.c_str());
        return false;
    }
    return ok;
}

// Standard input, line by line, without blocking the stop signal.
Flow PlayInput(Player& player, const KeyCodes* keys, int stopFd, bool* rejected) {
    std::string pending;
    unsigned number = 0;
    auto runLine = [&](const std::string& text) {
        ++number;
        Action action;
        std::string error;
        switch (ParseLine(text, keys, &action, &error)) {
            case LineKind::Empty: return Flow::Next;
            case LineKind::Action: return player.Run(action);
            case LineKind::Error:
                fprintf(stderr, "stdin:%u: %s\n", number, error.c_str());
                *rejected = true;
                return Flow::Next;
        }
        return Flow::Next;
    };
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Flow::Failed;
        }
        if (fds[1].revents != 0) return Flow::Interrupted;
        if (fds[0].revents == 0) continue;
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            fprintf(stderr, "stdin: read failed: %s\n", std::strerror(errno));
            return Flow::Failed;
        }
        if (n == 0) {
            const Flow last = pending.empty() ? Flow::Next : runLine(pending);
            return last == Flow::Next ? Flow::End : last;
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            const Flow flow = runLine(pending.substr(start, nl - start));
            if (flow != Flow::Next) return flow;
        }
        pending.erase(0, start);
        if (pending.size() > 64 * 1024) {
            fprintf(stderr, "stdin:%u: line too long\n", number + 1);
            return Flow::Failed;
        }
    }
}

bool ParseUnsigned(const char* text, uint32_t max, uint32_t* out) {
    if (text == nullptr || *text == '\0') return false;
    uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > max) return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

// Parses the command line; returns -1 to go on, else the exit code.
int ParseArguments(int argc, char** argv, const char* program, Settings* settings) {
    static const std::vector<cmdline::OptionSpec> kOptions = {
        {"--help", false},      {"--attach", true},         {"--script", true},      {"--keys", true},
        {"--no-wait", false},   {"--stay", false},          {"--no-answer", false},  {"--wrong-answer", false},
        {"--one-byte", false},  {"--late", true},           {"--handshake-timeout", true}, {"--hangup-after", true}};
    using Kind = cmdline::Argument::Kind;
    int answers = 0;
    auto usage = [&](const std::string& message) {
        fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, message.c_str(), program);
        return static_cast<int>(kExitUsage);
    };
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(argv[i] == nullptr ? "" : argv[i]);
    cmdline::CommandLine line(std::move(args), kOptions, false);
    cmdline::Argument a;
    while (line.Next(&a)) {
        // The help is shown as soon as it is asked for (also as --help=ANYTHING).
        if (a.kind == Kind::Help || (a.kind == Kind::UnexpectedValue && a.text == "--help")) {
            printf(kHelp, program);
            fflush(stdout);
            return kExitDone;
        }
        if (a.kind == Kind::Operand) return usage("unknown argument '" + a.text + "'");
        if (a.kind == Kind::UnknownOption)
            return usage(a.inlineValue ? "option " + a.text + " takes no value" : "unknown argument '" + a.text + "'");
        if (a.kind == Kind::UnexpectedValue) return usage("option " + a.text + " takes no value");
        const std::string& name = a.text;
        const bool given = a.kind == Kind::Option;  // false: a value was due but none came
        uint32_t number = 0;
        if (name == "--attach" || name == "--script" || name == "--keys") {
            if (!given || a.value.empty()) return usage(name + " needs a file name");
            (name == "--attach" ? settings->attach : name == "--script" ? settings->script : settings->keys) = a.value;
        } else if (name == "--no-wait") {
            settings->noWait = true;
        } else if (name == "--stay") {
            settings->stay = true;
        } else if (name == "--no-answer") {
            settings->options.handshake = Handshake::NoAnswer;
            ++answers;
        } else if (name == "--wrong-answer") {
            settings->options.handshake = Handshake::WrongAnswer;
            ++answers;
        } else if (name == "--one-byte") {
            settings->options.handshake = Handshake::OneByte;
            ++answers;
        } else if (name == "--late") {
            if (!given || !ParseUnsigned(a.value.c_str(), kMaxWaitMs, &number))
                return usage("--late needs milliseconds (0 to " + std::to_string(kMaxWaitMs) + ")");
            settings->options.handshake = Handshake::Late;
            settings->options.lateMs = number;
            ++answers;
        } else if (name == "--handshake-timeout") {
            if (!given || !ParseUnsigned(a.value.c_str(), kMaxWaitMs, &number))
                return usage("--handshake-timeout needs milliseconds (0 to " + std::to_string(kMaxWaitMs) + ")");
            settings->handshakeTimeoutMs = number;
        } else if (name == "--hangup-after") {
            if (!given || !ParseUnsigned(a.value.c_str(), 1000000000, &number) || number == 0)
                return usage("--hangup-after needs a number of codes (1 or more)");
            settings->hangupAfter = static_cast<int>(number);
        }
    }
    if (answers > 1) return usage("choose one of --no-answer, --wrong-answer, --one-byte and --late");
    if (settings->stay && settings->script.empty()) return usage("--stay goes with --script");
    return -1;
}

int ExitFor(Flow flow, bool rejected) {
    switch (flow) {
        case Flow::Next:
        case Flow::End: return rejected ? kExitRejected : kExitDone;
        case Flow::Failed: return kExitRejected;
        case Flow::Interrupted: return kExitInterrupted;
        case Flow::NoHandshake: return kExitNoHandshake;
    }
    return kExitRejected;
}

}  // namespace

int RunCommand(int argc, char** argv, const char* program) {
    if (program == nullptr) program = "tovarra-irman-sim";
    Settings settings;
    const int parsed = ParseArguments(argc, argv, program, &settings);
    if (parsed >= 0) return parsed;

    KeyCodes keys;
    const KeyCodes* keysGiven = nullptr;
    if (!settings.keys.empty()) {
        std::string error;
        std::vector<std::string> warnings;
        if (!keys.Load(settings.keys, &error, &warnings)) {
            fprintf(stderr, "%s\n", error.c_str());
            return kExitUsage;
        }
        for (const auto& w : warnings) fprintf(stderr, "%s\n", w.c_str());
        keysGiven = &keys;
    }
    std::vector<ScriptLine> script;
    if (!settings.script.empty() && !ParseScript(settings.script, keysGiven, &script)) return kExitUsage;

    Pipe stop;
    Pipe handshakes;
    if (!stop.Open() || !handshakes.Open()) {
        fprintf(stderr, "%s: pipe: %s\n", program, std::strerror(errno));
        return kExitNoDevice;
    }
    SignalScope signals(stop.fds[1]);
    std::atomic<int> answered{0};  // outlives the device, whose listener sets it

    std::string error;
    std::unique_ptr<Device> device = settings.attach.empty() ? Device::OpenPty(settings.options, &error)
                                                             : Device::Attach(settings.attach, settings.options, &error);
    if (!device) {
        fprintf(stderr, "%s: %s\n", program,
                settings.attach.empty() ? ("cannot open a pseudo-terminal: " + error).c_str() : error.c_str());
        return kExitNoDevice;
    }
    const int handshakeWrite = handshakes.fds[1];
    device->SetHandshakeListener([handshakeWrite, &answered](int count, Handshake answer) {
        Say("handshake %d: %s\n", count, HandshakeName(answer));
        answered = count;
        const char byte = 1;
        (void)!write(handshakeWrite, &byte, 1);
    });

    // One write, so no handshake line can come between these lines.
    const std::string& path = device->DevicePath();
    Say("device: %s\n%s%s%s", path.c_str(), settings.attach.empty() ? "to use it: export TOVARRA_COM1=" : "",
        settings.attach.empty() ? (path + "\n").c_str() : "",
        settings.noWait ? "" : "waiting for the host's handshake (I then R)\n");

    // A send waits while nobody reads the line and its buffer is full; a stop signal then ends
    // the wait by hanging the device up.
    Pipe quit;
    if (!quit.Open()) {
        fprintf(stderr, "%s: pipe: %s\n", program, std::strerror(errno));
        return kExitNoDevice;
    }
    Device* served = device.get();
    std::thread watcher([served, stopFd = stop.fds[0], quitFd = quit.fds[0]] {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {quitFd, POLLIN, 0}};
        while (poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        if (fds[0].revents != 0) served->HangUp();
    });

    Player player(*device, settings, stop.fds[0], handshakes.fds[0], answered);
    Flow flow = settings.noWait ? Flow::Next : player.AwaitHandshake();
    bool rejected = false;
    if (flow == Flow::Next) {
        if (!settings.script.empty()) {
            for (const ScriptLine& line : script) {
                flow = player.Run(line.action);
                if (flow != Flow::Next) break;
            }
            if (flow == Flow::Next && settings.stay && !device->IsHungUp()) {
                Say("script done; serving until interrupted\n");
                player.WaitForStop();
                flow = Flow::End;
            }
        } else {
            flow = PlayInput(player, keysGiven, stop.fds[0], &rejected);
        }
    }
    const int codes = player.CodesSent();
    const char byte = 1;
    (void)!write(quit.fds[1], &byte, 1);
    watcher.join();
    device.reset();  // stops the serving thread before the pipes it writes to close
    if (flow == Flow::Next || flow == Flow::End) Say("done: %d codes sent, %d handshakes\n", codes, answered.load());
    if (flow == Flow::Interrupted) Say("interrupted: %d codes sent, %d handshakes\n", codes, answered.load());
    return ExitFor(flow, rejected);
}

int RunCommand(int argc, char** argv) { return RunCommand(argc, argv, nullptr); }

}  // namespace irmansim
