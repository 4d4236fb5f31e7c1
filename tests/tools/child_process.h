// A program run by a test with its standard input, output and error on pipes, read with bounded
// waits.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace simtest {

class ChildProcess {
public:
    // Starts program with args; false when it could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();

    // The next line of standard output (without its line feed); false on end or time-out.
    bool ReadLine(std::string* line, int timeoutMs);
    bool WriteInput(const std::string& text);
    void CloseInput();
    // Waits for the end, reading the rest of both outputs; the exit status, or -1 on time-out
    // (the program is then killed).
    int Wait(int timeoutMs);
    // Sends `signal` and waits as Wait does, sending it again every 100 ms until the program
    // writes something (its reaction): under ThreadSanitizer a signal can land on the
    // sanitizer's own thread and stay there.
    int StopWith(int signal, int timeoutMs);

    const std::string& Output() const { return out_; }  // everything read from stdout so far
    const std::string& Errors() const { return err_; }

private:
    bool Pump(int timeoutMs);  // reads what is there on stdout and stderr
    int WaitSignalling(int signal, int timeoutMs);
    pid_t pid_ = -1;
    int in_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    size_t lineStart_ = 0;
};

}  // namespace simtest
