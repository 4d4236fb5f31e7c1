// Child processes of the tests: posix_spawn on pipes, forkpty on a terminal; argv and the
// environment are made before the child exists, so that it only calls exec.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

// Runs one child process per object and gathers what it writes into two growing strings, m_output
// and m_errors. Nothing reads in the background: output arrives when a method calls Pump, which
// polls and lets Append drain the descriptors. ReadLine and WaitFor search those strings from
// their own marks and pump until a match, the end of the stream or the deadline. Start comes
// first; WaitSignalling reaps the child, stores its status and sets m_pid to -1, after which no
// signal is sent to that number.
extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and never goes below 0, since poll takes a negative timeout as
// waiting for ever. With less than 1 ms left the deadline already counts as reached.
int Remaining(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Copies the current environment without the changed names, then appends the changes. The "="
// belongs to the comparison, so a change to PATH leaves PATHEXT alone. An empty value sets the
// variable to empty; it does not remove it.
std::vector<std::string> Environment(const EnvChanges& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& c : changes)
            if (entry.compare(0, c.first.size() + 1, c.first + "=") == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& c : changes) env.push_back(c.first + "=" + c.second);
    return env;
}

// The pointers lead into the given strings, so these must outlive the result and must not be
// altered meanwhile. The closing null is what exec needs to find the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

// An exit with 3 gives 3; death by SIGTERM (15) gives 128 + 15 = 143, as in a shell. Two cases are
// enough because waitpid is not asked here for stopped children.
int DecodeStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                         bool terminal) {
    if (m_started) return false;
    m_terminal = terminal;
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = Environment(env);
    std::vector<char*> argv = Pointers(argStrings);
    std::vector<char*> envp = Pointers(envStrings);

    if (terminal) {
        termios tio;
        memset(&tio, 0, sizeof tio);
        cfmakeraw(&tio);
        // cfmakeraw has switched line handling off, and these flags bring back what an interactive
        // program expects: input by lines, signals from keys, and echo. Because of ECHO, text sent
        // with WriteInput also turns up in m_output. ONLCR adds the CR that Append takes out
        // again.
        tio.c_iflag |= ICRNL;
        tio.c_oflag |= OPOST | ONLCR;
        tio.c_lflag |= ICANON | ISIG | ECHO;
        tio.c_cc[VINTR] = 3;
        tio.c_cc[VEOF] = 4;
        tio.c_cc[VMIN] = 1;
        tio.c_cflag |= CS8 | CREAD;
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, &tio, nullptr);
        if (pid == 0) {
            execve(argv[0], argv.data(), envp.data());
            // _exit leaves the parent's exit handlers and stdio buffers, copied by the fork,
            // untouched. Start has returned true by then or will do so, so on a terminal a failed
            // exec shows up as status 127 from Wait.
            _exit(127);
        }
        if (pid < 0) return false;
        // Append reads until EAGAIN; on a blocking descriptor its last read would hang.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        m_pid = pid;
        // One descriptor serves both directions, so closing code has to treat m_in and m_out as
        // the same thing.
        m_in = m_out = master;
        m_started = true;
        return true;
    }

    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's ends out of the child. If the child held the write end of
    // its own input, it would never see the end of that input. The duplicates on 0, 1 and 2 do not
    // carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: while it held a write end itself, reading m_out or
    // m_err would never reach the end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Stored before rc is checked, so that the destructor closes them after a failed spawn too.
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
    fcntl(m_out, F_SETFL, fcntl(m_out, F_GETFL) | O_NONBLOCK);
    fcntl(m_err, F_SETFL, fcntl(m_err, F_GETFL) | O_NONBLOCK);
    if (rc != 0) return false;
    m_pid = pid;
    m_started = true;
    return true;
}

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
    // m_pid is positive only while the child is not yet reaped. The waitpid after the kill keeps a
    // zombie from staying behind.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_in >= 0 && m_in != m_out) close(m_in);
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
}

// Drains one descriptor until it would block or ends; at the end it closes it and sets it to -1.
// On a terminal a CR is held back until the next byte is known, even across reads: "ab\r" followed
// by "\n" gives "ab\n", while "\r\r\n" gives "\r\n".
void ChildProcess::Append(int* fd, std::string* to, bool* pendingReturn) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(*fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {  // the end, or EIO on a terminal whose other side has closed
            if (*pendingReturn) to->push_back('\r');
            *pendingReturn = false;
            // On a terminal this is the same descriptor, so m_in must go as well, or it would
            // later be written to or closed under a stale number.
            if (*fd == m_in) m_in = -1;
            close(*fd);
            *fd = -1;
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (!m_terminal) {
                to->push_back(c);
                continue;
            }
            // A terminal turns each LF into CR LF; it is read back as LF.
            if (*pendingReturn && c != '\n') to->push_back('\r');
            *pendingReturn = c == '\r';
            if (!*pendingReturn) to->push_back(c);
        }
    }
}

// Returns false only when both streams have ended. True may also mean a timeout or an interrupted
// poll, so callers must look at the buffers again.
bool ChildProcess::Pump(int timeoutMs) {
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    if (m_out < 0 && m_err < 0) return false;
    if (poll(fds, 2, timeoutMs) <= 0) return true;
    // Any event counts, not just POLLIN: a closed writer may report POLLHUP alone, and the read
    // that finds the end is what closes the descriptor.
    if (m_out >= 0 && fds[0].revents != 0) Append(&m_out, &m_output, &m_outputReturn);
    if (m_err >= 0 && fds[1].revents != 0) Append(&m_err, &m_errors, &m_errorsReturn);
    return true;
}

// With "a\nb\n" buffered, the first call gives "a" and moves m_lineStart to 2, the next gives "b".
// Lines already buffered are still handed out after the stream has ended; a last piece without LF
// is not returned.
bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t nl = m_output.find('\n', m_lineStart);
        if (nl != std::string::npos) {
            *line = m_output.substr(m_lineStart, nl - m_lineStart);
            m_lineStart = nl + 1;
            return true;
        }
        if (m_out < 0 || Remaining(deadline) == 0) return false;
        Pump(Remaining(deadline));
    }
}

// Each match moves the mark past itself, so a repeated wait needs a new occurrence: in "ready
// ready" the first call sets the mark to 5, the second finds 6 and sets 11. The marks are separate
// from m_lineStart, so ReadLine does not use up text for this search.
bool ChildProcess::WaitFor(const std::string& text, bool errors, int timeoutMs) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::string& buffer = errors ? m_errors : m_output;
        size_t& mark = errors ? m_errMark : m_outMark;
        const size_t at = buffer.find(text, mark);
        if (at != std::string::npos) {
            mark = at + text.size();
            return true;
        }
        if (Remaining(deadline) == 0 || !Pump(Remaining(deadline))) return false;
    }
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs) { return WaitFor(text, false, timeoutMs); }
bool ChildProcess::WaitForError(const std::string& text, int timeoutMs) { return WaitFor(text, true, timeoutMs); }

// Takes in what is waiting without blocking. The reference is to the live buffer, which later
// calls extend.
const std::string& ChildProcess::Output() {
    Pump(0);
    return m_output;
}

const std::string& ChildProcess::Errors() {
    Pump(0);
    return m_errors;
}

bool ChildProcess::WriteInput(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        if (m_in < 0) return false;
        const ssize_t n = write(m_in, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // Reached on the terminal, whose descriptor is non-blocking. The 5 seconds limit each
            // stall, not the whole text.
            pollfd fd{m_in, POLLOUT, 0};
            if (poll(&fd, 1, 5000) <= 0) return false;
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// The terminal's descriptor also carries the output and so stays open; the VEOF character set in
// Start ends the input instead. For a pipe, closing is the end of input.
void ChildProcess::CloseInput() {
    if (m_terminal) {
        WriteInput("\x04");  // Ctrl-D at the start of a line
        return;
    }
    if (m_in >= 0) close(m_in);
    m_in = -1;
}

void ChildProcess::Signal(int signal) {
    if (m_pid > 0) kill(m_pid, signal);
}

int ChildProcess::Wait(int timeoutMs) { return WaitSignalling(0, timeoutMs); }

int ChildProcess::StopWith(int signal, int timeoutMs) { return WaitSignalling(signal, timeoutMs); }

// With signal 0 it just waits. Otherwise the signal goes out at once and again about every 100 ms
// until m_output grows; text in m_errors does not stop the repeats. Once the child is reaped,
// further calls return the stored status.
int ChildProcess::WaitSignalling(int signal, int timeoutMs) {
    if (m_pid <= 0) return m_status;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    auto nextSignal = SteadyClock::now();
    const size_t quiet = m_output.size();
    for (;;) {
        if (signal != 0 && m_output.size() == quiet && SteadyClock::now() >= nextSignal) {
            kill(m_pid, signal);
            nextSignal += std::chrono::milliseconds(100);
        }
        int raw = 0;
        if (waitpid(m_pid, &raw, WNOHANG) == m_pid) {
            m_pid = -1;
            m_status = DecodeStatus(raw);
            // All it wrote is waiting in the pipes (or the terminal) now: take it.
            for (size_t before = SIZE_MAX; before != m_output.size() + m_errors.size();) {
                // Repeats until a pass adds nothing or both streams have ended. It does not insist
                // on the end, since a grandchild may still hold the pipes open.
                before = m_output.size() + m_errors.size();
                if (!Pump(0)) break;
            }
            return m_status;
        }
        if (Remaining(deadline) == 0) {
            // SIGKILL cannot be caught, so the blocking waitpid can follow. The -1 stands apart
            // from decoded statuses, which are never negative.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            m_status = -1;
            return -1;
        }
        // Output wakes this at once; the end of the program is looked for every 20 ms.
        if (!Pump(std::min(Remaining(deadline), 20))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
