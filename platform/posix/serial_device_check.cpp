// A look at a COM port's device on POSIX: the node (stat), whether a tty driver owns its device
// numbers (/proc/tty/drivers), the locks on it (/proc/locks) and, when it may be opened, the
// exclusive mode and the lock the receiver takes; holders are named from /proc.
#include "platform/serial_device_check.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/serial_port_map.h"

namespace platform {
namespace {

// 1 when a tty driver owns the character device's numbers, 0 when none does, -1 when the
// system does not say. Each line: name, node, major, minor or minor range, type.
int TtyDriverOwns(dev_t rdev) {
    std::ifstream in("/proc/tty/drivers");
    if (!in) return -1;
    bool any = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, node, minors;
        unsigned long driverMajor = 0;
        if (!(fields >> name >> node >> driverMajor >> minors)) continue;
        any = true;
        unsigned long first = 0, last = 0;
        const int n = std::sscanf(minors.c_str(), "%lu-%lu", &first, &last);
        if (n < 1) continue;
        if (n == 1) last = first;
        if (driverMajor == major(rdev) && minor(rdev) >= first && minor(rdev) <= last) return 1;
    }
    return any ? 0 : -1;
}

// "tovarra (pid 4242)", the name as /proc/PID/comm gives it.
std::string ProcessName(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    if (name.empty()) return "pid " + std::to_string(pid);
    return name + " (pid " + std::to_string(pid) + ")";
}

std::string Join(const std::vector<long>& pids) {
    std::string text;
    for (long pid : pids) text += (text.empty() ? "" : ", ") + ProcessName(pid);
    return text;
}

// Other processes holding a lock on the node, from /proc/locks:
// "1: FLOCK  ADVISORY  WRITE 4242 00:1a:5 0 EOF" (waiters, marked "->", hold nothing).
std::vector<long> LockHolders(const struct stat& node) {
    std::vector<long> pids;
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, where;
        long pid = 0;
        if (!(fields >> id >> kind)) continue;
        if (kind == "->") continue;
        if (!(fields >> mode >> access >> pid >> where)) continue;
        unsigned fsMajor = 0, fsMinor = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &fsMajor, &fsMinor, &inode) != 3) continue;
        if (pid <= 0 || pid == getpid()) continue;
        if (fsMajor != major(node.st_dev) || fsMinor != minor(node.st_dev) || inode != node.st_ino) continue;
        bool seen = false;
        for (long p : pids) seen = seen || p == pid;
        if (!seen) pids.push_back(pid);
    }
    return pids;
}

// Other processes with the device open, found through /proc/*/fd (those this user may look at).
std::vector<long> OpenHolders(const struct stat& node) {
    std::vector<long> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
        const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (fds == nullptr) continue;
        while (dirent* f = readdir(fds)) {
            struct stat st {};
            if (f->d_name[0] == '.' || stat((fdDir + "/" + f->d_name).c_str(), &st) != 0) continue;
            if (S_ISCHR(st.st_mode) && st.st_rdev == node.st_rdev) {
                pids.push_back(pid);
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return pids;
}

SerialDeviceCheck InUse(SerialDeviceCheck check, const struct stat& node) {
    check.state = SerialDeviceState::InUse;
    std::vector<long> holders = LockHolders(node);
    if (holders.empty()) holders = OpenHolders(node);
    check.holder = Join(holders);
    return check;
}

}  // namespace

SerialDeviceCheck CheckSerialDevice(const char* comName, bool mayOpen) {
    SerialDeviceCheck check;
    check.device = SerialDevicePath(comName);
    if (check.device.empty()) {
        check.state = SerialDeviceState::Unnamed;
        return check;
    }
    struct stat node {};
    if (stat(check.device.c_str(), &node) != 0) {
        check.state = errno == EACCES ? SerialDeviceState::Denied : SerialDeviceState::Missing;
        return check;
    }
    int ttyDriver = S_ISCHR(node.st_mode) ? TtyDriverOwns(node.st_rdev) : 0;
    if (ttyDriver < 0) {
        // The system does not list its tty drivers: ask the device itself, read-only (a host
        // that has it keeps it; only a free line may see its modem lines move).
        const int fd = open(check.device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ttyDriver = isatty(fd) ? 1 : 0;
            close(fd);
        }
    }
    if (ttyDriver == 0) {
        check.state = SerialDeviceState::NotTerminal;
        return check;
    }
    if (access(check.device.c_str(), R_OK | W_OK) != 0) {
        check.state = SerialDeviceState::Denied;
        return check;
    }
    // The receiver takes an exclusive flock on its port, as other careful programs do.
    const std::vector<long> locked = LockHolders(node);
    if (!locked.empty()) {
        check.state = SerialDeviceState::InUse;
        check.holder = Join(locked);
        return check;
    }
    if (!mayOpen) return check;

    const int fd = open(check.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
            case EACCES:
            case EPERM: check.state = SerialDeviceState::Denied; return check;
            case EBUSY: return InUse(check, node);                            // in exclusive mode (TIOCEXCL)
            default: check.state = SerialDeviceState::Missing; return check;  // ENXIO, ENODEV, EIO: no hardware
        }
    }
    if (!isatty(fd)) {
        close(fd);
        check.state = SerialDeviceState::NotTerminal;
        return check;
    }
    bool held = false;
#ifdef TIOCGEXCL
    int exclusive = 0;
    held = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;  // root gets past TIOCEXCL
#endif
    if (!held) {
        held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (!held) flock(fd, LOCK_UN);
    }
    close(fd);
    if (held) return InUse(check, node);
    return check;
}

}  // namespace platform
