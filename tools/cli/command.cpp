// The command table of `tovarra`, option parsing, help texts and the dispatch of main().
#include "tools/cli/command.h"

#include <cstdio>
#include <cstring>

#include "tools/common/version.h"

namespace cli {

// Turns the command line of `tovarra` into a call of one command's function, and prints the help
// texts. Main answers help and version requests itself, then looks up the first word in the table
// that Commands() builds on first use. A command with a raw entry point gets the rest of argv
// untouched; for the others ParseArgs sorts the words into an Args, which the command's function
// reads through Has and Value. The same table drives lookup, option parsing and help, so an
// entry's name, options and help text have to agree with each other.
bool Args::Has(const std::string& name) const {
    // The pairs stand in the order ParseArgs appended them, repeats included; for presence the
    // first match is enough.
    for (const auto& o : options)
        if (o.first == name) return true;
    return false;
}

// The last occurrence wins, because the loop runs on after a match: `--keys a --keys b` gives "b".
// The fallback is returned only when the option is absent; one given with an empty value returns
// the empty string.
std::string Args::Value(const std::string& name, const std::string& fallback) const {
    std::string value = fallback;
    for (const auto& o : options)
        if (o.first == name) value = o.second;
    return value;
}

namespace {

// Printed at the end of the tool's help. The numbers are typed in by hand here and again in
// kCommandExits, not taken from constants such as kExitUsage, so a changed status has to be edited
// in each place.
const char kExitCodesText[] =
    "Exit status:\n"
    "  0    done (check: the whole file was read, it binds a key and every entry\n"
    "       binds one)\n"
    "  1    the command failed or found problems (a choice or registration that was\n"
    "       not saved: see the message; check: see its report; status: reception is\n"
    "       disabled, or no port is selected)\n"
    "  2    bad command line\n"
    "  3    the module could not be loaded or created, or refused its registration\n"
    "  4    the choice is saved, but the receiver device on the selected port cannot\n"
    "       be used: missing, no permission, not a terminal, in use, or no answer;\n"
    "       for the LIRC driver: no server answers at its endpoint, or the endpoint\n"
    "       cannot be used\n"
    "  130  interrupted before it could finish\n";

// Each command's own exit statuses, shown in its help; the table above is the whole list.
struct CommandExits {
    // Compared with Command::name by strcmp, so it must be spelled exactly as in BuildCommands; a
    // name that matches no command leaves that command with the fallback line of PrintCommandHelp.
    const char* command;
    // Written out as it is, so it carries its own indentation and the newline at its end.
    const char* text;
};

// Searched from the top, and the first row with the command's name is used, so the order of rows
// does not matter but a second row for the same name would never show.
const CommandExits kCommandExits[] = {
    {"demo",
     "  0    the demo was played and codes reached the listeners\n"
     "  1    it could not set itself up (a temporary file, the key file, the simulated\n"
     "       device), or no code reached the listeners\n"
     "  2    bad command line\n"
     "  3    the module could not be loaded, registered or created\n"
     "  4    the receiver got no answer from the simulated device\n"
     "  130  interrupted before it could finish\n"},
    {"monitor",
     "  0    stopped with Ctrl-C or at the end of its input\n"
     "  1    the key file cannot be read or the receiver refused it, or waiting failed\n"
     "  2    bad command line, or no --port and no port selected yet\n"
     "  3    the module could not be loaded or created\n"
     "  4    no receiver device answers on the port, or it went away; for the LIRC\n"
     "       driver: no server answers at its endpoint\n"},
    {"learn",
     "  0    done (what was learned is written)\n"
     "  1    FILE cannot be read, its reading stops early, or it cannot be written\n"
     "  2    bad command line, or no --port and no port selected yet\n"
     "  3    the module could not be loaded or created\n"
     "  4    no receiver device answers on the port; for the LIRC driver: no server\n"
     "       answers at its endpoint\n"
     "  130  interrupted (what was learned is written)\n"},
    {"check",
     "  0    the whole file was read, it binds a key and every entry binds one\n"
     "  1    the report shows problems, or the file cannot be read\n"
     "  2    bad command line\n"},
    {"keys",
     "  0    listed\n"
     "  1    FILE cannot be read, binds nothing, or its reading stops early\n"
     "  2    bad command line\n"},
    {"keyfile",
     "  0    shown or set\n"
     "  1    none is set, or the setting did not reach the settings file\n"
     "  2    bad command line\n"},
    {"drivers",
     "  0    done\n"
     "  2    bad command line\n"
     "  3    the module could not be loaded or created\n"},
    {"driver",
     "  0    selected and saved, and the driver works (or has nothing to open yet:\n"
     "       reception off, or the IRMan driver before a port is selected)\n"
     "  1    the choice did not reach the settings file\n"
     "  2    bad command line, or NAME|INDEX names no driver or more than one\n"
     "  3    the module could not be loaded or created, or refused the choice\n"
     "  4    selected and saved, but the device on the selected port cannot be used,\n"
     "       or no LIRC server answers at the LIRC driver's endpoint\n"},
    {"port",
     "  0    selected and saved, and the device or the LIRC server answers\n"
     "  1    the current driver has no such port or option (COMn is the IRMan\n"
     "       driver's, local and network the LIRC driver's), the choice did not reach\n"
     "       the settings file, or the device could not be recorded\n"
     "  2    bad command line: not a port or option, or not an address\n"
     "  3    the module could not be loaded or created, or refused the port\n"
     "  4    no receiver device answers on the port, or no LIRC server at the\n"
     "       endpoint\n"},
    {"status",
     "  0    the driver works; for the IRMan driver without --probe: its device is\n"
     "       there, free or in use\n"
     "  1    infrared reception is disabled, or the IRMan driver has no port selected\n"
     "  2    bad command line\n"
     "  3    the module could not be loaded or created\n"
     "  4    the IRMan driver's device cannot be used, or no LIRC server answers at\n"
     "       the LIRC driver's endpoint (the reason is on stderr)\n"},
    {"register",
     "  0    registered\n"
     "  1    the registry file was not written, or other users can change the module\n"
     "       (the message says why)\n"
     "  2    bad command line\n"
     "  3    the module could not be loaded, or refused its registration\n"},
    {"unregister",
     "  0    unregistered, or nothing was registered\n"
     "  1    the registry file was not written (the message says why)\n"
     "  2    bad command line\n"
     "  3    the module could not be loaded, or refused its unregistration\n"},
    {"simulate", "  the simulator's own: `tovarra simulate --help` lists them\n"},
};

// The --module option, worded for the command: the demo runs the module, the others
// (un)register it.
void PrintModuleOption(const Command& c, FILE* out) {
    // Anything that is neither demo nor unregister falls through to "register", so a new command
    // that takes --module for another purpose needs its own case here.
    const char* purpose = std::strcmp(c.name, "demo") == 0         ? "run"
                          : std::strcmp(c.name, "unregister") == 0 ? "unregister"
                                                                   : "register";
    // The build tree's place, and the installed one where it differs (on Windows both are beside).
    const bool twoPlaces = std::strcmp(TOVARRA_MODULE_IN_LIB, TOVARRA_MODULE_INSTALLED) != 0;
    // The three %s before "from" are the first place, the joining word and the second place. When
    // both macros hold the same text the last two are empty, so the line names the place once
    // instead of "X or X".
    fprintf(out,
            "  --module PATH   the module library to %s (default: $TOVARRA_MODULE, else\n"
            "                  %s%s%s from this program's folder)\n",
            purpose, TOVARRA_MODULE_IN_LIB, twoPlaces ? " or " : "", twoPlaces ? TOVARRA_MODULE_INSTALLED : "");
}

// Each entry lists name, synopsis, one-line summary, help text, options and the function to run;
// simulate adds a raw entry point after that. In an option, the flag says whether it takes a
// value. The order of the entries is the order in which PrintToolHelp lists them.
std::vector<Command> BuildCommands() {
    std::vector<Command> c;
    // The help text leaves out --module although the option is accepted: PrintCommandHelp appends
    // its description after this text. That works because the "Options:" section comes last here,
    // so the appended lines continue the list.
    c.push_back({"demo",
                 "demo [--module PATH] [--keys FILE]",
                 "play a scripted remote control through a simulated IRMan device",
                 "Runs the whole module without hardware and without touching your own settings or\n"
                 "registry: it starts a simulated IRMan receiver on a pseudo-terminal, maps COM1 to\n"
                 "it, registers the module in a temporary registry, creates a receiver by\n"
                 "\"Tovarra.Receiver\", selects the IRMan driver on COM1, loads the sample key file\n"
                 "and presses a few buttons (some held, so the 500 ms gate shows). It prints every\n"
                 "status change, raw code, key and window message as it happens and ends with a\n"
                 "summary line.\n\n"
                 "Options:\n"
                 "  --keys FILE     the key file to load instead of the sample one\n",
                 {{"--module", true}, {"--keys", true}},
                 RunDemo});
    // --raw and --verbose are marked false because they stand alone; a value attached to one of
    // them is reported by ParseArgs as "takes no value". The other three need a value and are
    // refused without one.
    c.push_back({"monitor",
                 "monitor [--port COMn] [--device PATH] [--keys FILE] [--raw] [--verbose]",
                 "print each code from the receiver as it arrives",
                 "Selects the IRMan driver (and the port, when given; both are saved in the settings\n"
                 "as the module saves them, and what changed is said on stderr) and prints each\n"
                 "status change and each button press as one line: the time, the raw code and the\n"
                 "key it is bound to in FILE, or \"unbound\".\n"
                 "With the LIRC driver current and neither --port nor --device given, it uses that\n"
                 "driver as it is, and reads lircd's lines itself over a connection of its own, as\n"
                 "irw does: each press shows as lircd sent it (code, repeat count, button, remote),\n"
                 "and an unbound button whose name stands for an IRVK_ key (KEY_PLAY, KEY_POWER)\n"
                 "shows the key-file entry that binds it. A status line shows each time the server\n"
                 "goes away and the driver connects again.\n"
                 "A code within 500 ms of the last one delivered is dropped (with the LIRC driver:\n"
                 "a held button's repeats), so leave at least half a second between presses.\n"
                 "Stops on Ctrl-C, or when its input ends (Ctrl-D), and releases the receiver\n"
                 "cleanly.\n\n"
                 "Options:\n"
                 "  --port COMn     the port of the IRMan receiver, COM1 to COM4\n"
                 "  --device PATH   the device the port stands for, for this run only (the port\n"
                 "                  given, else the saved one, else COM1), e.g. /dev/ttyUSB0\n"
                 "  --keys FILE     the key file to load into the receiver and name keys from\n"
                 "                  (default: the one last used, or set with `tovarra keyfile`)\n"
                 "  --raw           print each code as the two numbers of a key-file entry\n"
                 "  --verbose       also write the module's debug lines to stderr: each code read,\n"
                 "                  gated or dropped as bad, each code bound or unbound, each\n"
                 "                  port opening and connection attempt with its result (the\n"
                 "                  channels TOVARRA_DEBUG names, every one when it is unset)\n",
                 {{"--port", true}, {"--device", true}, {"--keys", true}, {"--raw", false}, {"--verbose", false}},
                 RunMonitor});
    // The order of the usual keys is spelled out in this literal and nothing here derives it from
    // a key table, so it has to be edited by hand when the order changes. The KEYs arrive as
    // operands in Args::positional, in the order typed.
    c.push_back({"learn",
                 "learn [--keys FILE] [--port COMn] [--device PATH] [--all] [KEY ...]",
                 "record a remote control into a key file, one button at a time",
                 "Asks for each key in turn and binds the next code the receiver delivers to it: the\n"
                 "KEYs given, else the keys most remotes have, in this order: IRVK_OFF (power),\n"
                 "IRVK_0 to IRVK_9, IRVK_UP, IRVK_DOWN, IRVK_LEFT, IRVK_RIGHT, IRVK_ENTER, IRVK_BACK,\n"
                 "IRVK_MENU, IRVK_PLAY, IRVK_PAUSE, IRVK_STOP, IRVK_FASTFORWARD, IRVK_FASTBACKWARD,\n"
                 "IRVK_VOLUMEUP, IRVK_VOLUMEDOWN, IRVK_MUTE, IRVK_CHANNELUP, IRVK_CHANNELDOWN; with\n"
                 "--all, then every other IRVK_ key in table order. At each prompt:\n"
                 "  press the button   bind its code to the key asked for\n"
                 "  Enter              skip the key\n"
                 "  r Enter            redo the previous key\n"
                 "  q Enter            stop here (what was learned is written)\n"
                 "A code already bound to another key (in FILE or in this session) is refused. FILE\n"
                 "is written atomically when learning ends (also after Ctrl-C or Ctrl-D); an existing\n"
                 "FILE keeps its entries and the new ones are added after them. Without KEYs, the\n"
                 "keys FILE binds already are not asked for. When FILE cannot be written, learn says\n"
                 "so before asking for any key; when the final write fails, the entries learned are\n"
                 "printed on standard output. With the LIRC driver current and neither --port nor\n"
                 "--device given, it learns from that driver as it is.\n\n"
                 "Options:\n"
                 "  --keys FILE     the key file to write (created, or extended when it exists;\n"
                 "                  default: the one last used, or set with `tovarra keyfile`)\n"
                 "  --port COMn     the port of the IRMan receiver, COM1 to COM4\n"
                 "  --device PATH   the device the port stands for, for this run only (the port\n"
                 "                  given, else the saved one, else COM1), e.g. /dev/ttyUSB0\n"
                 "  --all           without KEYs: after the usual keys, ask for every other one\n",
                 {{"--keys", true}, {"--port", true}, {"--device", true}, {"--all", false}},
                 RunLearn});
    // With an empty option list, ParseArgs still accepts the help option but reports other options
    // as unknown. It does not count operands either, so a missing or extra FILE is for
    // RunCheckCommand to notice.
    c.push_back({"check",
                 "check FILE",
                 "report what a key file binds, and why an entry binds nothing",
                 "Reads FILE exactly as the receiver does and reports, with file and line, every\n"
                 "binding, every entry that binds nothing (and why), every skipped line that looks\n"
                 "like a mistake, and where and why reading stopped early.\n",
                 {},
                 RunCheckCommand});
    // The key names are not operands here: FILE belongs to --bound as its value, so it is read
    // with Value("--bound") and does not appear in Args::positional.
    c.push_back({"keys",
                 "keys [--bound FILE]",
                 "list the key names, or the keys a key file binds",
                 "Lists every IRVK_ key name a key file can use, with its key code, in table order.\n\n"
                 "With --bound, lists instead the keys FILE binds, read exactly as the receiver reads\n"
                 "it: each key with the raw code it is bound to (a key bound to several codes shows\n"
                 "once for each) and the line of the entry, then how many keys are bound and how\n"
                 "many are not. When FILE has problems, `tovarra check FILE` says which.\n\n"
                 "Options:\n"
                 "  --bound FILE    the key file whose bindings to list\n",
                 {{"--bound", true}},
                 RunKeys});
    // FILE is optional and ParseArgs passes zero, one or more operands alike; whether to show or
    // to set is decided from Args::positional by the command's function.
    c.push_back({"keyfile",
                 "keyfile [FILE]",
                 "show or set the key file monitor and learn use by default",
                 "With FILE, sets it as the key file `tovarra monitor` and `tovarra learn` use when\n"
                 "they are given no --keys (a relative FILE is made absolute); without, shows the\n"
                 "one set. Both commands also remember the key file they are given. It is kept in\n"
                 "the tool's own section of the settings file ([tovarra], \"Key File\"); when it\n"
                 "could not be saved, says why.\n",
                 {},
                 RunKeyfile});
    c.push_back({"drivers",
                 "drivers",
                 "list the input drivers, the current one marked",
                 "Lists the receiver's input drivers by index; the current one is marked with '*',\n"
                 "with its port, or for the LIRC driver its option and the server's endpoint. The\n"
                 "IRMan driver's port is not opened.\n",
                 {},
                 RunDrivers});
    c.push_back({"driver",
                 "driver NAME|INDEX",
                 "select the input driver",
                 "Selects the input driver by its index or by (the start of) its name, case\n"
                 "ignored, and saves the choice in the settings. \"IR Disabled\" switches infrared\n"
                 "reception off. When the choice did not reach the settings file, it says why. The\n"
                 "driver is started and its status shown; when its device or server cannot be used,\n"
                 "it says why on stderr.\n",
                 {},
                 RunDriver});
    // The synopsis shows --device, --socket and --address as alternatives, but the table cannot
    // express that. ParseArgs accepts them in any combination and with any operand, so which one
    // goes with COMn, local or network is a matter for RunPort.
    c.push_back({"port",
                 "port COMn|local|network [--device PATH | --socket PATH | --address HOST:PORT]",
                 "select the IRMan driver's COM port, or the LIRC driver's server",
                 "Selects the port of the IRMan driver, COM1 to COM4, saves it in the settings and\n"
                 "shows the status of the device on it. The IRMan driver must be the current driver.\n\n"
                 "With the LIRC driver current, selects where it finds its LIRC server instead, by\n"
                 "the option's name (case ignored, its start will do) or index: local (0, lircd's\n"
                 "Unix socket, not on Windows) or network (1, lircd or a WinLIRC-style server over\n"
                 "TCP), saves it and shows the driver's status. The endpoint is $TOVARRA_LIRC_SOCKET\n"
                 "or $TOVARRA_LIRC_ADDRESS when set, else the one saved with --socket or --address\n"
                 "(\"Local Socket\" and \"Network Address\" in [LIRC Driver]), else\n"
                 "/var/run/lirc/lircd or localhost:8765.\n\n"
                 "With --device, first records that COMn stands for the device PATH from now on, in\n"
                 "the registry (HKEY_LOCAL_MACHINE\\Software\\Tovarra\\Ports, value \"COMn\"), for every\n"
                 "program that uses the module. A device is found as: $TOVARRA_COMn when set, else\n"
                 "that value, else /dev/ttyS0 for COM1 to /dev/ttyS3 for COM4.\n\n"
                 "Options:\n"
                 "  --device PATH   the device COMn stands for, e.g. /dev/ttyUSB0 or a\n"
                 "                  /dev/serial/by-id/ name (a relative PATH is made absolute)\n"
                 "  --socket PATH   with local: save lircd's socket (a relative PATH is made absolute)\n"
                 "  --address HOST:PORT\n"
                 "                  with network: save the server's address (HOST alone: port\n"
                 "                  8765; an IPv6 address in brackets, [::1]:8765)\n",
                 {{"--device", true}, {"--socket", true}, {"--address", true}},
                 RunPort});
    // --probe is a plain flag, so its presence is what counts and Args::Has is the way to ask for
    // it.
    c.push_back({"status",
                 "status [--probe]",
                 "show the current driver's status",
                 "Shows the saved driver and its port. For the IRMan driver it looks at the port's\n"
                 "device without opening it, so a host that has the port keeps it: whether the\n"
                 "device is there, a terminal, yours to open, and which program holds it. For the\n"
                 "LIRC driver it shows the option and the server's endpoint, connects as a host does\n"
                 "(a LIRC server serves many clients) and shows the driver's status.\n\n"
                 "Options:\n"
                 "  --probe         open the port and ask the device (the handshake), as a host\n"
                 "                  does, and show the driver's status text\n",
                 {{"--probe", false}},
                 RunStatus});
    // --allow-unsafe-module is described in this text, while the --module lines are appended by
    // PrintCommandHelp, so the help shows --module second although it comes first in the option
    // list.
    c.push_back({"register",
                 "register [--module PATH] [--allow-unsafe-module]",
                 "register the module as the Receiver COM class",
                 "Registers the module's COM class (\"Tovarra.Receiver\") in the registry\n"
                 "($TOVARRA_REGISTRY, else $XDG_DATA_HOME/tovarra/registry.reg, else\n"
                 "~/.local/share/tovarra/registry.reg).\n\n"
                 "A module that users other than you (and root) can change is refused, as every\n"
                 "host would run what they put there: one writable by group or others, owned by\n"
                 "another user, or in a folder (up to the root) that others can write to without\n"
                 "the sticky bit or that belongs to another user.\n\n"
                 "Options:\n"
                 "  --allow-unsafe-module\n"
                 "                  register the module even when other users can change it\n",
                 {{"--module", true}, {"--allow-unsafe-module", false}},
                 RunRegister});
    // The text ends with a bare "Options:" heading on purpose: PrintCommandHelp finds it, prints
    // no heading of its own, and puts the --module lines directly below it.
    c.push_back({"unregister",
                 "unregister [--module PATH]",
                 "remove the module's registration",
                 "Removes what `tovarra register` entered in the registry.\n\n"
                 "Options:\n",
                 {{"--module", true}},
                 RunUnregister});
    // The ordinary function is null and the raw one is set, so Main must test runRaw before it
    // gets to run. The text here is shown by `tovarra help simulate`, whereas `tovarra simulate
    // --help` goes to the simulator itself.
    c.push_back({"simulate",
                 "simulate [ARGS...]",
                 "run the simulated IRMan device on its own",
                 "Runs the IRMan device simulator standalone; `tovarra simulate --help` shows its\n"
                 "options.\n",
                 {},
                 nullptr,
                 RunSimulate});
    return c;
}

// Pieces are printed in a fixed order: usage, help text, an options heading if needed, --module,
// -h, then the exit statuses. The option lines join the help text's own list only if that text
// ends with its "Options:" section and a newline.
void PrintCommandHelp(const Command& c, FILE* out) {
    fprintf(out, "Usage: tovarra %s\n\n%s", c.synopsis, c.help);
    // Looks for the word anywhere in the text, not just at the start of a line. The help of
    // `drivers` has none, so the heading is added here; the help of `keys` has its own. Prose
    // containing "Options:" would suppress the heading.
    if (std::strstr(c.help, "Options:") == nullptr) fputs("\nOptions:\n", out);
    // Only --module is described from the option list. Another option added to a command's list is
    // accepted by the parser but stays out of the help until its lines are written into the help
    // text.
    for (const auto& o : c.options)
        if (std::strcmp(o.name, "--module") == 0) PrintModuleOption(c, out);
    // The help option is not in the commands' option lists, as the parser reports it as a kind of
    // its own, so its line is added here for each command.
    fputs("  -h, --help      show this help\n\nExit status:\n", out);
    for (const auto& e : kCommandExits)
        if (std::strcmp(e.command, c.name) == 0) {
            // Returning at the first match keeps the fallback below from being printed after the
            // command's own list.
            fputs(e.text, out);
            return;
        }
    // Reached only by a command without a row in kCommandExits; at present each entry of
    // BuildCommands has one.
    fputs("  see 'tovarra --help'\n", out);
}

// The caller picks the stream: Main passes stdout when help was asked for and stderr when the
// command is missing.
void PrintToolHelp(FILE* out) {
    fputs(
        "Usage: tovarra COMMAND [OPTIONS] [ARGS]\n\n"
        "The command-line host of the Tovarra infrared remote-control receiver.\n\n"
        "Commands:\n",
        out);
    // Names are padded to 11 columns. The longest, "unregister", has 10 letters, so the summaries
    // line up; a name of 12 letters or more would push its summary to the right.
    for (const auto& c : Commands()) fprintf(out, "  %-11s %s\n", c.name, c.summary);
    fputs(
        "\nOptions:\n"
        "  -h, --help      show this help (`tovarra COMMAND --help` for one command)\n"
        "  --version       show the version\n\n"
        "Environment: TOVARRA_SETTINGS, TOVARRA_REGISTRY, TOVARRA_TRACE, TOVARRA_COM1 to\n"
        "TOVARRA_COM4 (the device COMn stands for, before the map that 'tovarra port COMn\n"
        "--device PATH' records), TOVARRA_LIRC_SOCKET and TOVARRA_LIRC_ADDRESS (the LIRC\n"
        "driver's server, before the saved one), TOVARRA_MODULE, NO_COLOR.\n\n",
        out);
    // Written with fputs, as is the text above, so a percent sign in it would need no escaping.
    fputs(kExitCodesText, out);
}

}  // namespace

// Returns a reference to the one table, which lives until the program exits.
const std::vector<Command>& Commands() {
    // A local static is built on the first call and its initialisation is thread-safe. Being
    // const, the vector never grows or moves its elements, which is why FindCommand may hand out
    // pointers into it.
    static const std::vector<Command> commands = BuildCommands();
    return commands;
}

// The match is exact and case-sensitive, with no abbreviations: "reg" finds nothing. The pointer
// refers to an element of the static table, so the caller must not free it and may keep it; null
// means there is no such command.
const Command* FindCommand(const std::string& name) {
    for (const auto& c : Commands())
        if (name == c.name) return &c;
    return nullptr;
}

// Expects only the words after the command's name. Results are appended to *out without clearing
// it, so pass a fresh Args. On false, *error holds the message and *out may be partly filled; on
// true, *error is left untouched. Operands are collected but not counted or checked.
bool ParseArgs(const Command& command, const std::vector<std::string>& argv, Args* out, std::string* error) {
    out->command = command.name;
    // The command's own option list decides what counts as known, so the same word can be valid
    // for one command and an unknown option for another.
    cmdline::CommandLine line(argv, command.options, true);
    cmdline::Argument a;
    while (line.Next(&a)) {
        switch (a.kind) {
            case cmdline::Argument::Kind::Operand: out->positional.push_back(a.text); break;
            // Help is stored under one fixed name, whatever spelling the user typed, so that Main
            // needs to ask only for "--help".
            case cmdline::Argument::Kind::Help: out->options.emplace_back("--help", ""); break;
            // Repeats are kept as separate pairs rather than replaced; Args::Value settles on the
            // last one.
            case cmdline::Argument::Kind::Option: out->options.emplace_back(a.text, a.value); break;
            // The first bad word ends the parse. As Main looks at the result before it asks for
            // help, an error wins even over a help option already recorded.
            case cmdline::Argument::Kind::UnknownOption: *error = "unknown option '" + a.text + "'"; return false;
            case cmdline::Argument::Kind::MissingValue: *error = "option '" + a.text + "' needs a value"; return false;
            case cmdline::Argument::Kind::UnexpectedValue:
                *error = "option '" + a.text + "' takes no value";
                return false;
        }
    }
    return true;
}

// Returns the exit status so that a caller can print and leave in one statement, `return
// UsageError(...)`. Pass an empty command when none has been recognised yet; the message then
// points to the tool's help instead of to a command's.
int UsageError(const std::string& command, const std::string& message) {
    if (command.empty())
        fprintf(stderr, "tovarra: %s\nTry 'tovarra --help'.\n", message.c_str());
    else
        fprintf(stderr, "tovarra %s: %s\nTry 'tovarra %s --help'.\n", command.c_str(), message.c_str(),
                command.c_str());
    return kExitUsage;
}

// The return value is the exit status of the process. Buffering is set first because setvbuf must
// be called before any other operation on the stream, and every path below may print.
int Main(int argc, char** argv) {
    // Each line reaches a pipe as soon as it is complete (`tovarra monitor | grep PLAY`).
    setvbuf(stdout, nullptr, _IOLBF, 0);

    // This guard makes the read of argv[1] below valid. The help goes to stderr here because
    // nobody asked for it: the call counts as a bad command line, and stdout stays empty for a
    // pipe.
    if (argc < 2) {
        PrintToolHelp(stderr);
        return kExitUsage;
    }
    const std::string first = argv[1];
    if (first == "-h" || first == "--help") {
        PrintToolHelp(stdout);
        return kExitOk;
    }
    if (first == "--version") {
        printf("tovarra %s\n", TOVARRA_VERSION);
        return kExitOk;
    }
    // `help` is handled here and is no entry of the table, so a table entry of that name would
    // never be reached. Words after the command's name are ignored: `tovarra help port x` shows
    // the help of port.
    if (first == "help") {
        if (argc < 3) {
            PrintToolHelp(stdout);
            return kExitOk;
        }
        // argv[2] is looked up as a command name only, so `tovarra help --version` ends in
        // "unknown command '--version'".
        const Command* c = FindCommand(argv[2]);
        if (c == nullptr) return UsageError("", std::string("unknown command '") + argv[2] + "'");
        PrintCommandHelp(*c, stdout);
        return kExitOk;
    }
    const Command* c = FindCommand(first);
    if (c == nullptr) {
        // Only the wording depends on the dash: `tovarra --keys f` reports an unknown option,
        // `tovarra foo` an unknown command. A command's options are therefore accepted only after
        // its name. An empty first word is reported as an unknown command.
        if (!first.empty() && first[0] == '-') return UsageError("", "unknown option '" + first + "'");
        return UsageError("", "unknown command '" + first + "'");
    }
    // Must come before ParseArgs, which would take --help for itself and refuse the simulator's
    // options, as the table lists none for it. The function gets the words after the command
    // without a program name in front: for `tovarra simulate --help` the count is 3 - 2 = 1 and
    // the first word is "--help".
    if (c->runRaw != nullptr) return c->runRaw(argc - 2, argv + 2);

    // Starts empty, as ParseArgs only adds to it.
    Args args;
    std::string error;
    // The range leaves out the program and command names; with argc 2 both ends are equal and the
    // vector is empty, which parses successfully.
    if (!ParseArgs(*c, std::vector<std::string>(argv + 2, argv + argc), &args, &error))
        return UsageError(c->name, error);
    // Asked before the command runs, so `tovarra port --help` prints its help and changes nothing,
    // whatever operands were given with it.
    if (args.Has("--help")) {
        PrintCommandHelp(*c, stdout);
        return kExitOk;
    }
    // The function pointer is not tested: an entry needs either run or runRaw, and those with
    // runRaw have already returned above.
    return c->run(args);
}

}  // namespace cli
