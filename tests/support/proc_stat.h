// One field of a thread's or process's stat file under /proc, for tests and benchmarks that look
// at a thread's state or nice value.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef __linux__
#include <sys/syscall.h>
#include <sys/types.h>
#endif

// Field `number` of the stat file at `path`, counted from 1 as proc(5) does (3 is the state, 19
// the nice value), or "" when the file or the field is missing. Only fields after the command
// name are found: that name (field 2, in parentheses) may hold blanks, so the count starts after
// its closing parenthesis.
inline std::string ProcStatField(const std::string& path, int number) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return "";
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int at = 3; fields >> field; ++at)
        if (at == number) return field;
    return "";
}

#ifdef __linux__
// True once the thread of this process is asleep inside read() (within two seconds): what comes
// next is known to end a read that is already waiting, not one that had yet to begin, and the
// wait is known not to spin.
inline bool WaitUntilAsleepInRead(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    for (int i = 0; i < 2000; ++i) {
        std::ifstream syscallFile(task + "/syscall");
        long number = -1;
        if (syscallFile >> number && number == SYS_read && ProcStatField(task + "/stat", 3) == "S") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
#endif
