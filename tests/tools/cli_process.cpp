// Child processes of the command-line tests.
#include "tests/tools/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

// Starts the program under test on three pipes or one pseudo-terminal and gathers what it prints
// into two strings. Reading happens inside the calls: Drain moves waiting bytes into the buffers,
// and the wait functions call it until their text, the exit or the deadline comes. The process id
// and status_ together tell whether a child exists and is still to be reaped, which guards signals
// and the destructor.
extern char** environ;

namespace clitest {

namespace {

// Inherited entries that are to change are dropped first, then the changes are appended, so a
// changed name does not appear twice with its old value.
std::vector<std::string> Environment(const Env& changes) {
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

// The pointer arrays borrow the strings' storage, which must live until execve copies it. If
// execve fails, _exit ends the child without running the test program's exit handlers or flushing
// its copied stdio buffers.
[[noreturn]] void Exec(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv, envp;
    static std::string program = TOVARRA_CLI_PATH;
    argv.push_back(&program[0]);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

// Reads until nothing is left, end of file or an error. The descriptor must be non-blocking, or
// the last read would wait for more output.
void Append(int fd, std::string* to) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        to->append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const Env& env, bool pty) : pty_(pty) {
    const std::vector<std::string> environment = Environment(env);
    if (pty) {
        int master = -1;
        termios tio;
        memset(&tio, 0, sizeof tio);
        // Starts from raw mode and adds back what an interactive terminal does: line editing,
        // echo, signals from keys and newline translation. Echo means that written input shows up
        // in the output too.
        cfmakeraw(&tio);
        tio.c_iflag |= ICRNL;
        tio.c_oflag |= OPOST | ONLCR;
        tio.c_lflag |= ICANON | ISIG | ECHO;
        tio.c_cc[VINTR] = 3;
        tio.c_cc[VEOF] = 4;
        tio.c_cc[VMIN] = 1;
        tio.c_cflag |= CS8 | CREAD;
        pid_ = forkpty(&master, nullptr, &tio, nullptr);
        if (pid_ == 0) Exec(args, environment);
        if (pid_ < 0) return;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        // Keeps a child started later from inheriting the master and holding this terminal open.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        in_ = out_ = master;
        return;
    }
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec covers the original pipe ends, while the dup2 copies on 0, 1 and 2 stay open.
    // Otherwise the child would hold the write end of its own stdin and never see its end.
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        Exec(args, environment);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
}

CliProcess::~CliProcess() {
    // A zero timeout reaps a child that has ended and kills one that has not. A known status means
    // it is already reaped.
    if (pid_ > 0 && status_ < 0) Wait(0);
    // On a terminal both names hold the same descriptor, which must be closed once.
    if (in_ >= 0 && in_ != out_) close(in_);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void CliProcess::Drain(int timeoutMs) {
    // On a terminal err_ is -1, and poll ignores negative descriptors.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) return;
    if (fds[0].revents != 0) Append(out_, &output_);
    if (err_ >= 0 && fds[1].revents != 0) Append(err_, &errors_);
    if (pty_) {
        // Searches the whole text again, so a CR and LF that arrived in separate reads are still
        // joined.
        for (size_t at; (at = output_.find("\r\n")) != std::string::npos;) output_.erase(at, 1);
    }
}

bool CliProcess::WaitFor(const std::string& text, bool errors, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string& buffer = errors ? errors_ : output_;
        size_t& mark = errors ? errMark_ : outMark_;
        const size_t at = buffer.find(text, mark);
        if (at != std::string::npos) {
            // The next search starts after this match, so waiting twice for the same prompt needs
            // it printed twice. A failed wait leaves the mark where it was.
            mark = at + text.size();
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        Drain(static_cast<int>(left.count()));
    }
}

bool CliProcess::WaitForOutput(const std::string& text, int timeoutMs) { return WaitFor(text, false, timeoutMs); }
bool CliProcess::WaitForError(const std::string& text, int timeoutMs) { return WaitFor(text, true, timeoutMs); }

const std::string& CliProcess::Output() {
    Drain(0);
    return output_;
}

const std::string& CliProcess::ErrorOutput() {
    Drain(0);
    return errors_;
}

void CliProcess::Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void CliProcess::CloseInput() {
    if (pty_) {
        Write("\x04");  // Ctrl-D at the start of a line: end of input
        return;
    }
    // Closing the write end is the end of input here. A terminal's descriptor also carries the
    // output, so it stays open above.
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void CliProcess::Signal(int signal) {
    // Once reaped, the id may belong to another process, so no signal is sent.
    if (pid_ > 0 && status_ < 0) kill(pid_, signal);
}

int CliProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    if (status_ >= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int raw = 0;
        const pid_t r = waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            // A child ended by SIGTERM (15) gives 143, the shell's convention.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            // Output can still sit in the pipes after the exit, so it is collected before
            // returning.
            Drain(0);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw, 0);
            status_ = 1000;  // marks it as reaped
            return -1;
        }
        // Emptying the pipes while waiting keeps the child from blocking on a full one and never
        // exiting.
        Drain(20);
    }
}

int RunCli(const std::vector<std::string>& args, const Env& env, std::string* out, std::string* err, int timeoutMs) {
    CliProcess p(args, env);
    if (!p.Started()) return -1;
    // A program that reads stdin to its end would otherwise run until the timeout.
    p.CloseInput();
    const int status = p.Wait(timeoutMs);
    if (out != nullptr) *out = p.Output();
    if (err != nullptr) *err = p.ErrorOutput();
    return status;
}

}  // namespace clitest
