// The subcommands of the `tovarra` program: their table, their options and their exit codes.
#pragma once

#include <string>
#include <vector>

#include "tools/common/command_line.h"

namespace cli {

// Exit statuses of every subcommand (documented in the README and in `tovarra --help`).
enum ExitCode : int {
    kExitOk = 0,            // done; for `check`: the whole file was read and every entry binds
    kExitProblems = 1,      // the command ran but failed or found problems (check, learn, a file not saved)
    kExitUsage = 2,         // bad command line
    kExitModule = 3,        // the module could not be loaded or created, or refused its registration
    kExitDevice = 4,        // the choice is saved, but the device on its port cannot be used or does not answer
    kExitInterrupted = 130  // stopped by a signal before it could finish
};

// The command line of one subcommand after option parsing.
struct Args {
    std::string command;                                       // "check", "monitor", ...
    std::vector<std::string> positional;                       // operands in order
    std::vector<std::pair<std::string, std::string>> options;  // "--port" -> "COM2"; flags -> ""

    bool Has(const std::string& name) const;
    // The last value given for the option, or `fallback`.
    std::string Value(const std::string& name, const std::string& fallback = std::string()) const;
};

using OptionSpec = cmdline::OptionSpec;  // {"--port", true}

struct Command {
    const char* name;
    const char* synopsis;  // "check FILE"
    const char* summary;   // one line for the command list
    const char* help;      // the whole text of `tovarra NAME --help`, after the usage line
    std::vector<OptionSpec> options;
    int (*run)(const Args& args);
    // The command takes its arguments unparsed (`simulate` hands them to the simulator).
    int (*runRaw)(int argc, char** argv) = nullptr;
};

const std::vector<Command>& Commands();
const Command* FindCommand(const std::string& name);

// Parses argv (after the subcommand name) against the command's options. "--help"/"-h" is
// always accepted. On a bad command line returns false with the message in *error.
bool ParseArgs(const Command& command, const std::vector<std::string>& argv, Args* out, std::string* error);

// Prints "tovarra NAME: message" and the pointer to --help on stderr; returns kExitUsage.
int UsageError(const std::string& command, const std::string& message);

// The program's entry point (argv as main received it).
int Main(int argc, char** argv);

// The subcommands.
int RunDemo(const Args& args);
int RunMonitor(const Args& args);
int RunLearn(const Args& args);
int RunCheckCommand(const Args& args);
int RunKeys(const Args& args);
int RunKeyfile(const Args& args);
int RunDrivers(const Args& args);
int RunDriver(const Args& args);
int RunPort(const Args& args);
int RunStatus(const Args& args);
int RunRegister(const Args& args);
int RunUnregister(const Args& args);
int RunSimulate(int argc, char** argv);

}  // namespace cli
