// Running a program under test with piped standard streams.
#include "tests/tools/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

// Starts a program with pipes on its standard streams, gathers what it prints and collects its
// exit status. Start makes the pipes and spawns; after that Pump is the one reader, moving bytes
// from both output pipes into out_ and err_, and ReadLine and WaitSignalling call it in loops
// until their deadline. End of file sets a descriptor to -1, which those loops take as the end of
// that stream. Once the process is reaped pid_ is -1, so neither a later wait nor the destructor
// touches it.
extern char** environ;

namespace simtest {

namespace {

int Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // A negative timeout would make poll wait without limit, so a passed deadline has to come out
    // as 0. Less than a whole millisecond counts as 0 too.
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the test's pipe ends out of the child: if it inherited in[1], it would
    // never see its input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // A write end left open here would keep read from ever reporting the end of the output.
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];
    if (rc != 0) pid_ = -1;
    return rc == 0;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, outFd_, errFd_})
        if (fd >= 0) close(fd);
}

bool ChildProcess::Pump(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready <= 0) return ready < 0 && errno == EINTR;
    bool any = false;
    char buffer[4096];
    int* fdsOwned[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // A hang-up sets revents even without POLLIN, so any event leads to a read. A stream
        // already closed has descriptor -1, which poll passes over.
        if (fds[i].revents == 0 || *fdsOwned[i] < 0) continue;
        const ssize_t n = read(*fdsOwned[i], buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(n));
            any = true;
        } else if (n == 0 || errno != EINTR) {
            close(*fdsOwned[i]);
            *fdsOwned[i] = -1;
            any = true;
        }
    }
    return any;
}

bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t nl = out_.find('\n', lineStart_);
        if (nl != std::string::npos) {
            *line = out_.substr(lineStart_, nl - lineStart_);
            lineStart_ = nl + 1;
            return true;
        }
        // Tested after the search, so a line already buffered is returned even with a timeout of
        // 0.
        if (outFd_ < 0 || Remaining(deadline) == 0) return false;
        Pump(Remaining(deadline));
    }
}

bool ChildProcess::WriteInput(const std::string& text) {
    return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

int ChildProcess::Wait(int timeoutMs) { return WaitSignalling(0, timeoutMs); }

int ChildProcess::StopWith(int signal, int timeoutMs) { return WaitSignalling(signal, timeoutMs); }

int ChildProcess::WaitSignalling(int signal, int timeoutMs) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto nextSignal = std::chrono::steady_clock::now();
    const size_t quiet = out_.size();
    for (;;) {
        // The first signal goes out at once, then at 100 ms, 200 ms and so on, until out_ grows
        // beyond its size on entry or stdout closes.
        if (signal != 0 && out_.size() == quiet && outFd_ >= 0 && std::chrono::steady_clock::now() >= nextSignal) {
            kill(pid_, signal);
            nextSignal += std::chrono::milliseconds(100);
        }
        if ((outFd_ < 0 && errFd_ < 0) || Remaining(deadline) == 0) break;
        Pump(signal != 0 ? std::min(Remaining(deadline), 100) : Remaining(deadline));
    }
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // A death by signal is reported the way a shell does it: SIGKILL, 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Remaining(deadline) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        // Both outputs are closed, so the program is ending: wait for it outright.
        if (waitpid(pid_, &status, 0) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
}

}  // namespace simtest
