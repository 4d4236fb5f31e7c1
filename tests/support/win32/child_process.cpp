// Child processes of the tests on Windows: CreateProcessA on three pipes, each output pipe
// drained by a thread of its own so the program never blocks on a full pipe. Output is kept with
// the C runtime's CR LF line ends read back as LF, as the POSIX side reads it.
#include "tests/support/child_process.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

// What the reader threads share with the test's thread. The lock guards output, errors and open,
// and changed is notified after each change to them. The handles process and input are used by the
// test's side alone.
struct ChildProcess::Process {
    HANDLE process = nullptr;
    HANDLE input = nullptr;  // the write end of the program's stdin
    std::mutex lock;
    std::condition_variable changed;
    std::string output, errors;  // as read, CR LF and all
    int open = 2;                // output pipes not yet at their end
    std::thread outReader, errReader;

    // The program is ended before the joins: its death closes its ends of the output pipes, which
    // lets the readers' ReadFile calls return. After Wait the process handle is already null and
    // the kill is skipped.
    ~Process() {
        if (process != nullptr) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
            CloseHandle(process);
        }
        if (input != nullptr) CloseHandle(input);
        if (outReader.joinable()) outReader.join();
        if (errReader.joinable()) errReader.join();
    }

    // Runs on a reader thread and owns the pipe handle it is given. ReadFile is called without the
    // lock, so a silent program does not keep the test from looking at the text gathered so far.
    void Drain(HANDLE pipe, std::string* to) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            std::lock_guard<std::mutex> hold(lock);
            to->append(buffer, n);
            changed.notify_all();
        }
        CloseHandle(pipe);
        // The count drops under the lock and with a notification, so a waiter whose text can no
        // longer come wakes at once and does not sit out its time-out.
        std::lock_guard<std::mutex> hold(lock);
        --open;
        changed.notify_all();
    }
};

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string Quoted(const std::string& arg) {
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special just before a quote: a run of n becomes 2n + 1 there, the last
        // one escaping the quote. So \" is written as \\\" (1 * 2 + 1 = 3 backslashes), while the
        // one in a\b stays single.
        q.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        q.push_back(c);
    }
    q.append(backslashes * 2, '\\');
    return q + "\"";
}

// The environment block: this process's own, with the changes made.
std::string Environment(const EnvChanges& changes) {
    std::string block;
    char* strings = GetEnvironmentStringsA();
    // The strings lie one after another, each ended by a null, and an empty one ends the block.
    for (const char* e = strings; e != nullptr && *e != '\0'; e += strlen(e) + 1) {
        const std::string entry = e;
        bool replaced = false;
        // The comparison takes in the "=" and ignores case, as Windows does for variable names: a
        // change to PATH replaces Path=... but leaves PATHEXT=... alone.
        for (const auto& c : changes)
            if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, entry.c_str(),
                               static_cast<int>(std::min(entry.size(), c.first.size() + 1)), (c.first + "=").c_str(),
                               static_cast<int>(c.first.size() + 1)) == CSTR_EQUAL)
                replaced = true;
        if (!replaced) block.append(entry).push_back('\0');
    }
    if (strings != nullptr) FreeEnvironmentStringsA(strings);
    for (const auto& c : changes) block.append(c.first + "=" + c.second).push_back('\0');
    // The extra null closes the block.
    block.push_back('\0');
    return block;
}

// Drops a CR only when an LF follows. One at the very end is kept for now, as its LF may still be
// in the pipe; callers convert the whole raw text again each time, so it goes once the LF is
// there.
std::string WithoutReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
    return out;
}

}  // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                         bool terminal) {
    // An object runs one program in its lifetime, as m_started is not reset.
    if (m_started || terminal) return false;
    // Makes all the pipe ends inheritable at first; the three kept here lose that again before the
    // program starts. If it inherited the write end of its own stdin, it would not see the end of
    // input after CloseInput.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errRead = nullptr,
           errWrite = nullptr;
    const bool piped = CreatePipe(&inRead, &inWrite, &inherit, 0) && CreatePipe(&outRead, &outWrite, &inherit, 0) &&
                       CreatePipe(&errRead, &errWrite, &inherit, 0);
    auto closeAll = [&] {
        for (HANDLE h : {inRead, inWrite, outRead, outWrite, errRead, errWrite})
            if (h != nullptr) CloseHandle(h);
    };
    if (!piped) {
        closeAll();
        return false;
    }
    // This side's ends stay in this process only.
    for (HANDLE h : {inWrite, outRead, errRead}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);

    std::string commandLine = Quoted(program);
    for (const auto& arg : args) commandLine += " " + Quoted(arg);
    // Without changes the block stays empty and a null pointer is passed below, which gives the
    // program this process's environment.
    std::string block = env.empty() ? std::string() : Environment(env);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                        block.empty() ? nullptr : &block[0], nullptr, &startup, &info);
    // The program has its own copies now. While this process held a write end, the readers would
    // never see their pipe end.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!created) {
        for (HANDLE h : {inWrite, outRead, errRead}) CloseHandle(h);
        return false;
    }
    CloseHandle(info.hThread);
    m_process = std::make_unique<Process>();
    Process& p = *m_process;
    p.process = info.hProcess;
    p.input = inWrite;
    // The threads keep a reference to the Process, which stays put on the heap and joins them
    // before it is destroyed. Drain closes the read end.
    p.outReader = std::thread([&p, outRead] { p.Drain(outRead, &p.output); });
    p.errReader = std::thread([&p, errRead] { p.Drain(errRead, &p.errors); });
    m_started = true;
    return true;
}

ChildProcess::ChildProcess() = default;
// Defined here, where Process is complete, as unique_ptr needs for deleting it; its destructor
// does the killing and joining.
ChildProcess::~ChildProcess() = default;

// Keeps its own place, m_lineStart, in the converted text, so reading lines and waiting for text
// do not move each other's position.
bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
    if (!m_process) return false;
    Process& p = *m_process;
    std::unique_lock<std::mutex> hold(p.lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        m_output = WithoutReturns(p.output);
        const size_t nl = m_output.find('\n', m_lineStart);
        if (nl != std::string::npos) {
            *line = m_output.substr(m_lineStart, nl - m_lineStart);
            m_lineStart = nl + 1;
            return true;
        }
        // Waiting releases the lock so that the readers can append. Giving up early takes the end
        // of both pipes, and a last line without a line feed is not returned.
        if (p.open == 0 || p.changed.wait_until(hold, deadline) == std::cv_status::timeout) return false;
    }
}

// Searches from the mark left by the last match and moves it just past the new one. With
// "ready\nready\n", a first wait for "ready" sets the mark to 5 and a second finds the text at 6
// and sets it to 11. A failed wait leaves the mark alone.
bool ChildProcess::WaitFor(const std::string& text, bool errors, int timeoutMs) {
    if (!m_process) return false;
    Process& p = *m_process;
    std::unique_lock<std::mutex> hold(p.lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string& buffer = errors ? m_errors : m_output;
        buffer = WithoutReturns(errors ? p.errors : p.output);
        size_t& mark = errors ? m_errMark : m_outMark;
        const size_t at = buffer.find(text, mark);
        if (at != std::string::npos) {
            mark = at + text.size();
            return true;
        }
        if (p.open == 0 || p.changed.wait_until(hold, deadline) == std::cv_status::timeout) return false;
    }
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs) { return WaitFor(text, false, timeoutMs); }
bool ChildProcess::WaitForError(const std::string& text, int timeoutMs) { return WaitFor(text, true, timeoutMs); }

// The reference is to a member that later calls fill anew, so copy the text to compare it with a
// later state.
const std::string& ChildProcess::Output() {
    if (m_process) {
        std::lock_guard<std::mutex> hold(m_process->lock);
        m_output = WithoutReturns(m_process->output);
    }
    return m_output;
}

const std::string& ChildProcess::Errors() {
    if (m_process) {
        std::lock_guard<std::mutex> hold(m_process->lock);
        m_errors = WithoutReturns(m_process->errors);
    }
    return m_errors;
}

bool ChildProcess::WriteInput(const std::string& text) {
    if (!m_process || m_process->input == nullptr) return false;
    DWORD written = 0;
    // Goes on after a partial write from where it stopped. The call can block while the pipe is
    // full and the program does not read.
    for (size_t done = 0; done < text.size(); done += written)
        if (!WriteFile(m_process->input, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr))
            return false;
    return true;
}

void ChildProcess::CloseInput() {
    if (!m_process || m_process->input == nullptr) return;
    CloseHandle(m_process->input);
    // Null marks the input as closed: later writes return false, and neither a second call nor the
    // destructor closes the handle again.
    m_process->input = nullptr;
}

void ChildProcess::Signal(int signal) {
    // The exit code follows the shell's convention, so signal 15 gives 143.
    if (m_process && m_process->process != nullptr) TerminateProcess(m_process->process, 128 + signal);
}

int ChildProcess::Wait(int timeoutMs) {
    // Once the end has been seen, later calls return the stored status. Before a start this is -1.
    if (!m_process || m_process->process == nullptr) return m_status;
    Process& p = *m_process;
    if (WaitForSingleObject(p.process, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        TerminateProcess(p.process, 1);
        WaitForSingleObject(p.process, INFINITE);
        m_status = -1;
    } else {
        DWORD code = 0;
        GetExitCodeProcess(p.process, &code);
        m_status = static_cast<int>(code);
    }
    CloseHandle(p.process);
    // Keeps Signal and the destructor from using the closed handle.
    p.process = nullptr;
    // Its output ends with it (unless a program it started holds the pipes: not waited for long).
    {
        std::unique_lock<std::mutex> hold(p.lock);
        p.changed.wait_for(hold, std::chrono::seconds(5), [&p] { return p.open == 0; });
    }
    // Takes the last output after the block above has released the lock, since Output and Errors
    // lock the same non-recursive mutex.
    Output();
    Errors();
    return m_status;
}

int ChildProcess::StopWith(int signal, int timeoutMs) {
    // Sent once: TerminateProcess does not depend on the program reacting, so there is nothing to
    // repeat.
    Signal(signal);
    return Wait(timeoutMs);
}
