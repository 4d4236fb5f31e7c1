// The settings store: values by section and key in one human-readable INI file.
//
// The file is $TOVARRA_SETTINGS when that is set, else $XDG_CONFIG_HOME/tovarra/settings.ini,
// else ~/.config/tovarra/settings.ini; the name is worked out anew on every call. A read takes the
// whole file at once; since writes replace the file by rename, a reader sees either the old or
// the new file, never a half-written one. A write re-reads the file, changes one line and writes
// the result to a temporary file beside it, which is flushed to disk and renamed over the old one.
// Writers hold an exclusive flock on a lock file beside the settings file (the settings file
// itself is replaced by each write, so it cannot carry the lock), which keeps two processes from
// losing each other's keys.
#include "hostlibs/gorvik/gorvik.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "hostlibs/gorvik/ini_text.h"

Ident::Ident() : m_unset(true) {}
Ident::~Ident() = default;

namespace {

// Serialises this process's writers; flock does the same between processes.
std::mutex g_writeMutex;

std::string HomeDirectory() {
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr && pw.pw_dir != nullptr &&
        pw.pw_dir[0] == '/')
        return pw.pw_dir;
    return std::string();
}

// The settings file's name; empty when no location can be found.
std::string SettingsPath() {
    const char* named = getenv("TOVARRA_SETTINGS");
    if (named != nullptr && named[0] != '\0') return named;
    // Relative XDG values are to be ignored.
    const char* config = getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const std::string home = HomeDirectory();
        if (home.empty()) return std::string();
        base = home + "/.config";
    }
    return base + "/tovarra/settings.ini";
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates the directory and any missing parents.
bool MakeDirectories(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = DirectoryOf(dir);
    if (parent != dir && !MakeDirectories(parent)) return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadWhole(const std::string& path, std::string* text) {
    // Non-blocking, so that a FIFO at the path cannot hang the caller; only a regular file holds
    // settings (anything else, a device or a pipe, is never read nor replaced).
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return ReadResult::Failed;
    }
    text->clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text->append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            close(fd);
            return ReadResult::Failed;
        }
    }
    close(fd);
    return ReadResult::Ok;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// An exclusive lock on "<file>.lock", held for the object's life.
class WriteLock {
public:
    explicit WriteLock(const std::string& settingsPath) {
        m_fd = open((settingsPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) return;
        int rc;
        do {
            rc = flock(m_fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~WriteLock() {
        if (m_fd >= 0) close(m_fd);  // closing drops the lock
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool ReadValue(const char* section, const char* key, std::string* value) {
    if (section == nullptr || key == nullptr) return false;
    const std::string path = SettingsPath();
    if (path.empty()) return false;
    std::string text;
    if (ReadWhole(path, &text) != ReadResult::Ok) return false;
    return gorvik::IniText(text).Find(section, key, value);
}

bool WriteValue(const char* section, const char* key, const std::string& value) {
    if (section == nullptr || key == nullptr) return false;
    if (!gorvik::IniText::IsWritableSection(section) || !gorvik::IniText::IsWritableKey(key) ||
        !gorvik::IniText::IsWritableValue(value))
        return false;
    std::string path = SettingsPath();
    if (path.empty()) return false;
    try {
        std::lock_guard<std::mutex> processGuard(g_writeMutex);
        // A settings file that is a link stays one: its target is what gets replaced.
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char* target = realpath(path.c_str(), nullptr);
            if (target == nullptr) return false;
            path = target;
            free(target);
        }
        const std::string dir = DirectoryOf(path);
        if (!MakeDirectories(dir)) return false;
        WriteLock lock(path);
        if (!lock.Held()) return false;

        std::string text;
        const ReadResult read = ReadWhole(path, &text);
        if (read == ReadResult::Failed) return false;  // never replace a file we could not read
        gorvik::IniText ini(text);
        ini.Set(section, key, value);
        const std::string out = ini.ToString();

        const size_t slash = path.rfind('/');
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string temp = dir + "/." + base + ".XXXXXX";
        const int fd = mkstemp(temp.data());
        if (fd < 0) return false;
        // Keep the permissions of the file being replaced; a new one is for its owner only.
        if (read == ReadResult::Ok && stat(path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
        const bool written = WriteAll(fd, out) && fsync(fd) == 0;
        const bool closed = close(fd) == 0;
        if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
            unlink(temp.c_str());
            return false;
        }
        // Make the rename itself durable.
        const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            fsync(dirFd);
            close(dirFd);
        }
        return true;
    } catch (...) {
        return false;  // out of memory: nothing was replaced
    }
}

// A whole decimal number within the signed 32-bit range, optional sign; nothing else around it.
bool ParseInt32(const std::string& text, int32_t* out) {
    if (text.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > 2147483648LL) return false;
    }
    const int64_t v = negative ? -magnitude : magnitude;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

bool GV_GetIntA(const char* section, const char* key, int32_t* value) {
    if (value == nullptr) return false;
    try {
        std::string text;
        int32_t parsed = 0;
        if (!ReadValue(section, key, &text) || !ParseInt32(text, &parsed)) return false;
        *value = parsed;
        return true;
    } catch (...) {
        return false;
    }
}

bool GV_SetIntA(const char* section, const char* key, int32_t value) {
    try {
        return WriteValue(section, key, std::to_string(value));
    } catch (...) {
        return false;
    }
}

bool GV_GetTStringA(const char* section, const char* key, std::string* value) {
    if (value == nullptr) return false;
    try {
        std::string text;
        if (!ReadValue(section, key, &text)) return false;
        value->swap(text);
        return true;
    } catch (...) {
        return false;
    }
}

bool GV_SetTStringA(const char* section, const char* key, const std::string* value) {
    if (value == nullptr) return false;
    return WriteValue(section, key, *value);
}
