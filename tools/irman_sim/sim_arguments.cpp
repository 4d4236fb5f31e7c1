// The simulator's options, sorted by the tools' shared parser, and its help text.
#include "tools/irman_sim/sim_arguments.h"

#include <cstdio>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/version.h"
#include "tools/irman_sim/sim_exit_code.h"
#include "tools/irman_sim/sim_script.h"

namespace irmansim {

namespace {

// Turns the command line into a Settings object and holds the help text. The shared parser sorts
// each argument into a kind; the loop answers help and version at once, turns away what it does
// not know and stores the rest. Checks that involve several options wait until the loop is over,
// because options may come in any order. The result is -1 to go on or the exit status to end with.
// The text below is a printf format whose one %s takes the program name, so a literal percent sign
// added to it must be doubled.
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
    "  --late MS             answer \"OK\" MS milliseconds late (see below)\n"
    "  --hangup-after N      hang up (close the device) after sending N codes\n"
    "  -h, --help            show this help\n"
    "  --version             show the version\n"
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
    "A late answer not yet sent when the host closes its port, discards its input (as\n"
    "Tovarra does each time it opens the port) or begins another handshake is dropped, so it\n"
    "never reaches a later opening as that one's answer. On an attached tty (--attach) only\n"
    "the next handshake drops it: the device cannot see what the other end does.\n"
    "\n"
    "Exit status:\n"
    "  0    done: the script was played (with --stay: and then a signal came), or standard\n"
    "       input ended\n"
    "  1    some input lines were rejected, or the device failed while playing\n"
    "  2    bad command line, or a script or key file that cannot be used (nothing was sent)\n"
    "  3    the device could not be opened\n"
    "  4    a handshake did not come within --handshake-timeout\n"
    "  130  interrupted (Ctrl-C, SIGTERM, SIGHUP) before the end\n";

// Accepts plain decimal digits only: an empty text, a sign, a space or a hex prefix gives false.
// *out is written only on success, so a caller's value survives a failure. Leading zeros are
// allowed: "007" gives 7.
bool ParseUnsigned(const char* text, uint32_t max, uint32_t* out) {
    if (text == nullptr || *text == '\0') return false;
    uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so value is at most max, a 32-bit number, before the next
        // multiplication and cannot overflow 64 bits however long the text is. With max
        // 1000000000, the text 10000000000 is refused at its eleventh digit.
        if (value > max) return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

// Parses the command line; returns -1 to go on, else the exit code.
int ParseArguments(int argc, char** argv, const char* program, Settings* settings) {
    // The flag tells the parser whether the option takes a value. A new option needs an entry here
    // and a branch in the loop below; with the entry alone it would be accepted and do nothing.
    static const std::vector<cmdline::OptionSpec> kOptions = {
        {"--help", false},         {"--version", false},  {"--attach", true}, {"--script", true},
        {"--keys", true},          {"--no-wait", false},  {"--stay", false},  {"--no-answer", false},
        {"--wrong-answer", false}, {"--one-byte", false}, {"--late", true},   {"--handshake-timeout", true},
        {"--hangup-after", true}};
    using Kind = cmdline::Argument::Kind;
    settings->program = program;
    // Counts the options that choose a handshake answer. They all write the same field, so
    // afterwards the field alone could not show that two were given.
    int answers = 0;
    // Prints the message with a pointer to --help and returns the usage status, so a check can
    // report and leave in one return statement.
    auto usage = [&](const std::string& message) {
        fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, message.c_str(), program);
        return static_cast<int>(kExitUsage);
    };
    std::vector<std::string> args;
    // A null entry becomes an empty string, because building a std::string from a null pointer is
    // undefined.
    for (int i = 0; i < argc; ++i) args.push_back(argv[i] == nullptr ? "" : argv[i]);
    cmdline::CommandLine line(std::move(args), kOptions, false);
    cmdline::Argument a;
    // Arguments are handled one after another and the first that ends the parse wins: "--help
    // --late x" shows the help and returns 0, while "--late x --help" fails at --late with status
    // 2.
    while (line.Next(&a)) {
        // The help is shown as soon as it is asked for (also as --help=ANYTHING).
        if (a.kind == Kind::Help || (a.kind == Kind::UnexpectedValue && a.text == "--help")) {
            printf(kHelp, program);
            fflush(stdout);
            return kExitDone;
        }
        if (a.kind == Kind::Option && a.text == "--version") {
            printf("%s %s\n", program, TOVARRA_VERSION);
            fflush(stdout);
            return kExitDone;
        }
        // The command takes options only, so a bare word such as a script name without --script is
        // an error.
        if (a.kind == Kind::Operand) return usage("unknown argument '" + a.text + "'");
        if (a.kind == Kind::UnknownOption)
            return usage(a.inlineValue ? "option " + a.text + " takes no value" : "unknown argument '" + a.text + "'");
        if (a.kind == Kind::UnexpectedValue) return usage("option " + a.text + " takes no value");
        const std::string& name = a.text;
        const bool given = a.kind == Kind::Option;  // false: a value was due but none came
        uint32_t number = 0;
        if (name == "--attach" || name == "--script" || name == "--keys") {
            // An empty value, as in "--script=", is refused because an empty string in Settings
            // means the option was not given; letting it through would silently read standard
            // input instead.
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
            // The missing value is tested first, so a.value is parsed only when there is one. Zero
            // is allowed: "--late 0" still selects the Late answer, with no delay asked for.
            if (!given || !ParseUnsigned(a.value.c_str(), kMaxWaitMs, &number))
                return usage("--late needs milliseconds (0 to " + std::to_string(kMaxWaitMs) + ")");
            settings->options.handshake = Handshake::Late;
            settings->options.lateMs = number;
            ++answers;
        } else if (name == "--handshake-timeout") {
            if (!given || !ParseUnsigned(a.value.c_str(), kMaxWaitMs, &number))
                return usage("--handshake-timeout needs milliseconds (0 to " + std::to_string(kMaxWaitMs) + ")");
            // Kept as an optional because 0 and "not given" differ: with 0 a wait gives up at once
            // unless the handshake was already answered, and without the option it has no time
            // limit.
            settings->handshakeTimeoutMs = number;
        } else if (name == "--hangup-after") {
            // Zero is refused because hangupAfter uses 0 for "never". The upper limit of
            // 1000000000 fits a 32-bit int, so the cast below keeps the value.
            if (!given || !ParseUnsigned(a.value.c_str(), 1000000000, &number) || number == 0)
                return usage("--hangup-after needs a number of codes (1 or more)");
            settings->hangupAfter = static_cast<int>(number);
        }
    }
    // Repeating one option counts as well: "--late 100 --late 200" makes two answers and is
    // refused, rather than the last one winning.
    if (answers > 1) return usage("choose one of --no-answer, --wrong-answer, --one-byte and --late");
    // Staying is a step after the end of a script; play from standard input ends with that input
    // and never looks at the flag.
    if (settings->stay && settings->script.empty()) return usage("--stay goes with --script");
    return -1;
}

}  // namespace irmansim
