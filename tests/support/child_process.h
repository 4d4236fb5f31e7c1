// A program run by a test: its own environment, its input written and its output gathered, on
// pipes or on a pseudo-terminal, with every wait bounded.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Variables to set (or replace) in the test's environment for the program.
using EnvChanges = std::vector<std::pair<std::string, std::string>>;

class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();  // kills the program if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args`. On a terminal (POSIX only), stdin, stdout and stderr are one
    // pseudo-terminal (line ends read back as LF); otherwise they are three pipes. False when it
    // could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env = {},
               bool terminal = false);
    bool Started() const { return m_started; }

    // The next line of stdout (without its line feed); false on its end or a time-out.
    bool ReadLine(std::string* line, int timeoutMs);
    // Waits until stdout (or stderr) holds `text` after the place the previous successful wait
    // of the same stream reached; true when it came.
    bool WaitForOutput(const std::string& text, int timeoutMs);
    bool WaitForError(const std::string& text, int timeoutMs);
    // Everything read from stdout (stderr) so far, after taking what is waiting.
    const std::string& Output();
    const std::string& Errors();

    bool WriteInput(const std::string& text);
    // The end of input: the pipe closed, or Ctrl-D at the start of a line on a terminal.
    void CloseInput();
    void Signal(int signal);

    // Waits for the end, taking all of its output; the exit status (128 + the signal when a
    // signal ended it), or -1 when it had not ended in time (it is killed then).
    int Wait(int timeoutMs);
    // Sends `signal` and waits as Wait does, sending it again every 100 ms until the program
    // writes something (its reaction): under ThreadSanitizer a signal can land on the
    // sanitizer's own thread and stay there.
    int StopWith(int signal, int timeoutMs);

private:
#ifdef _WIN32
    // Windows: pipes only (no terminal); a signal ends the program as TerminateProcess does.
    struct Process;
    std::unique_ptr<Process> m_process;
    bool WaitFor(const std::string& text, bool errors, int timeoutMs);
    bool m_started = false;
    int m_status = -1;
    std::string m_output, m_errors;
    size_t m_outMark = 0, m_errMark = 0, m_lineStart = 0;
#else
    int WaitSignalling(int signal, int timeoutMs);
    // Reads what stdout and stderr hold, waiting up to timeoutMs for the first of it; false
    // when neither is open any more.
    bool Pump(int timeoutMs);
    void Append(int* fd, std::string* to, bool* pendingReturn);
    bool WaitFor(const std::string& text, bool errors, int timeoutMs);

    pid_t m_pid = -1;
    bool m_started = false;
    int m_status = -1;
    bool m_terminal = false;
    int m_in = -1, m_out = -1, m_err = -1;  // on a terminal, m_in is m_out (the master side)
    std::string m_output, m_errors;
    bool m_outputReturn = false, m_errorsReturn = false;  // a CR waiting to see whether LF follows
    size_t m_outMark = 0, m_errMark = 0, m_lineStart = 0;
#endif
};
