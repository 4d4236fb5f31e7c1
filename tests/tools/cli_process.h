// Runs the built `tovarra` program for a test: its own environment, its output gathered, its
// input written, on pipes or on a pseudo-terminal, with every wait bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace clitest {

using Env = std::vector<std::pair<std::string, std::string>>;

class CliProcess {
public:
    // Starts the program with `args` and the test's environment changed by `env`. On a terminal
    // (pty true) stdin, stdout and stderr are one pseudo-terminal; otherwise stdin, stdout and
    // stderr are three pipes.
    CliProcess(const std::vector<std::string>& args, const Env& env, bool pty = false);
    ~CliProcess();  // kills the program if it still runs
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Waits until stdout (the terminal, on a pty) holds `text` after the position reached by the
    // previous successful wait; true when it came. Line ends are LF even on a terminal.
    bool WaitForOutput(const std::string& text, int timeoutMs);
    bool WaitForError(const std::string& text, int timeoutMs);
    const std::string& Output();
    const std::string& ErrorOutput();
    void Write(const std::string& text);
    void CloseInput();
    void Signal(int signal);
    // The exit status (128 + signal when killed), or -1 when it had not ended in time (it is
    // killed then).
    int Wait(int timeoutMs);

private:
    bool WaitFor(const std::string& text, bool errors, int timeoutMs);
    void Drain(int timeoutMs);

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool pty_ = false;
    std::string output_, errors_;
    size_t outMark_ = 0, errMark_ = 0;
    int status_ = -1;
};

// Runs the program to its end; its exit status, with stdout and stderr in *out and *err.
int RunCli(const std::vector<std::string>& args, const Env& env, std::string* out, std::string* err,
           int timeoutMs = 20000);

}  // namespace clitest
