// Files a user keeps, on POSIX: descriptors opened without blocking and checked with fstat,
// flock for the read-modify-write, a temporary file renamed over the old one, the modes of new
// files and folders, and the links a writer may follow.
#include "platform/file_store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/replacement_name.h"

namespace platform {
namespace files {
namespace {

// One write when the system takes it all at once; the rest, if any, follows.
bool WriteAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void SetError(int* error, int value) {
    if (error != nullptr) *error = value;
}

// $HOME when it is an absolute path, else the user's passwd entry; empty when neither.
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

// The XDG base directory: $variable when it is an absolute path (relative values are to be
// ignored), else HOME/homeRelative; empty when there is no home either.
std::string XdgBaseDirectory(const char* variable, const char* homeRelative) {
    const char* value = getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    const std::string home = HomeDirectory();
    if (home.empty()) return std::string();
    return home + "/" + homeRelative;
}

// The permissions of a new file or folder, from those asked for and those it was made with (the
// asked ones less the umask): the owner's exactly as asked, whatever the umask (which may also
// take the owner's own write permission); group's and others' only where both allow them.
// Special bits the system gave it (a folder's inherited set-group-id) stay.
mode_t NewMode(unsigned asked, mode_t made) {
    return static_cast<mode_t>((made & 07000) | (asked & 0700) | (asked & made & 0077));
}

// Gives a file just made through fd the permissions NewMode says.
bool SetNewMode(int fd, unsigned asked) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    const mode_t wanted = NewMode(asked, st.st_mode & 07777);
    return wanted == (st.st_mode & 07777) || fchmod(fd, wanted) == 0;
}

// Whether the link (lstat'ed as `link`) in `folder` may be followed: not when the folder is
// sticky and world-writable and the link belongs neither to this user nor to the folder's owner.
bool MayFollow(const std::string& folder, const struct stat& link) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return false;  // cannot be judged: not trusted
    const bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == st.st_uid;
}

// The target of a symbolic link; false when it cannot be read.
bool ReadLink(const std::string& path, std::string* target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            target->assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        if (buffer.size() > 65536) return false;
        buffer.resize(buffer.size() * 2);
    }
}

// Whether the system, following the path, would pass a link that may not be followed. The path
// is walked name by name as the kernel walks it; each link's target takes the link's place, so
// the folder part walked so far holds no link and each link is judged in the folder it is in.
bool PassesUntrustedLink(const std::string& path) {
    std::vector<std::string> names;  // still to walk, the next one last
    const auto push = [&names](const std::string& text) {
        size_t end = text.size();
        while (end > 0) {
            const size_t slash = text.rfind('/', end - 1);
            const size_t start = slash == std::string::npos ? 0 : slash + 1;
            if (end > start) names.push_back(text.substr(start, end - start));
            if (slash == std::string::npos) break;
            end = slash;
        }
    };
    if (path.empty()) return false;
    push(path);
    std::string walked = path[0] == '/' ? "" : ".";
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.back();
        names.pop_back();
        if (name == ".") continue;
        const std::string next = walked + "/" + name;
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) return false;  // nothing past a missing name is followed
        if (!S_ISLNK(st.st_mode)) {
            walked = next;
            continue;
        }
        if (++links > 40) return false;  // a loop, which the system refuses itself
        if (!MayFollow(walked.empty() ? "/" : walked, st)) return true;
        std::string target;
        if (!ReadLink(next, &target) || target.empty()) return false;
        if (target[0] == '/') walked.clear();
        push(target);
    }
    return false;
}

// Removes the temporary files that writers of dir/base left when they were killed before their
// rename: those named after a process that no longer runs. A process that runs (or may: another
// user's, which kill may not signal) keeps its own.
void RemoveStaleTemporaries(const std::string& dir, const std::string& base) {
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) return;
    std::vector<std::string> stale;
    while (const struct dirent* entry = readdir(folder)) {
        unsigned long pid = 0;
        if (!IsTemporaryNameOf(entry->d_name, base, &pid)) continue;
        // Never 0 or negative: kill would ask about a whole process group.
        if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) continue;
        if (static_cast<pid_t>(pid) == getpid()) continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(entry->d_name);
    }
    for (const auto& name : stale) unlinkat(dirfd(folder), name.c_str(), 0);
    closedir(folder);
}

}  // namespace

std::string UserConfigDirectory() { return XdgBaseDirectory("XDG_CONFIG_HOME", ".config"); }

std::string UserDataDirectory() { return XdgBaseDirectory("XDG_DATA_HOME", ".local/share"); }

std::string ApplicationFolderName() { return "tovarra"; }

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string ReachableName(const std::string& path) {
    if (path.find("/.") == std::string::npos && path.compare(0, 2, "./") != 0 && path.compare(0, 3, "../") != 0)
        return path;
    std::vector<std::string> names;
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    // The part that exists, as it is written; then the rest, normalised.
    std::string reached = path[0] == '/' ? "/" : "";
    size_t i = 0;
    for (; i < names.size(); ++i) {
        const std::string next = reached + (reached.empty() || reached.back() == '/' ? "" : "/") + names[i];
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) break;
        reached = next;
    }
    if (i == names.size()) return path;
    std::vector<std::string> rest;
    for (; i < names.size(); ++i) {
        if (names[i] == ".") continue;
        if (names[i] == ".." && !rest.empty() && rest.back() != "..") {
            rest.pop_back();
            continue;
        }
        rest.push_back(names[i]);
    }
    std::string out = reached;
    for (const std::string& name : rest) out += (out.empty() || out.back() == '/' ? "" : "/") + name;
    return out.empty() ? "." : out;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool MakeDirectories(const std::string& dir, unsigned mode) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = DirectoryOf(dir);
    if (parent != dir && !MakeDirectories(parent, mode)) return false;
    if (mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) return errno == EEXIST;
    // The new folder's permissions, as NewMode says (chmod, since a folder made without the
    // owner's read permission could not be opened to fchmod it).
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const mode_t wanted = NewMode(mode, st.st_mode & 07777);
    return wanted == (st.st_mode & 07777) || chmod(dir.c_str(), wanted) == 0;
}

std::string LinkTarget(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    // Not followed: the path as it is, whose replacement is refused.
    if (PassesUntrustedLink(path)) return path;
    char* full = realpath(path.c_str(), nullptr);
    if (full == nullptr) return path;
    std::string target = full;
    free(full);
    return target;
}

RegularFile::~RegularFile() {
    if (m_fd >= 0) close(m_fd);
}

ReadStatus RegularFile::Open(const std::string& path, int* error) {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    // Non-blocking, so that opening a FIFO cannot wait for a writer, and never taking a terminal
    // as the controlling terminal of a process that has none; the descriptor itself is then
    // examined, so the file read is the file checked.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        SetError(error, err);
        return err == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    }
    struct stat st;
    m_size = 0;
    if (fstat(fd, &st) != 0) {
        // Nothing is known of the file, so its type is not judged.
        SetError(error, errno);
        close(fd);
        return ReadStatus::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        SetError(error, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        close(fd);
        return ReadStatus::NotRegular;
    }
    m_fd = fd;
    m_size = static_cast<uint64_t>(st.st_size);
    return ReadStatus::Ok;
}

long RegularFile::Read(void* buffer, size_t size, int* error) {
    if (m_fd < 0) {
        SetError(error, EBADF);
        return -1;
    }
    for (;;) {
        const ssize_t n = read(m_fd, buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) {
            SetError(error, errno);
            return -1;
        }
    }
}

ExclusiveLock::ExclusiveLock(const std::string& lockPath, unsigned mode, uint32_t waitMs) {
    if (PassesUntrustedLink(lockPath)) return;
    // Made here (and then given its mode) or opened as it is; tried again if it vanishes between.
    for (int attempt = 0; attempt < 3 && m_fd < 0; ++attempt) {
        m_fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (m_fd >= 0) {
            SetNewMode(m_fd, mode);  // a lock whose mode stays wider still locks
            break;
        }
        if (errno != EEXIST) return;
        m_fd = open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
        if (m_fd < 0 && errno != ENOENT) return;
    }
    if (m_fd < 0) return;
    if (waitMs == kWaitForever) {
        while (flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(m_fd);
                m_fd = -1;
                return;
            }
        }
        return;
    }
    // Asked without waiting, again after each short pause until the wait is over: a blocking
    // flock could not be bounded.
    constexpr uint32_t kPauseMs = 10;
    Clock& clock = CurrentClock();
    const uint32_t start = clock.TickCount();
    while (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const bool held = errno == EWOULDBLOCK;
        if (held && (waitMs == kWaitForever || clock.TickCount() - start < waitMs)) {
            clock.Sleep(kPauseMs);
            continue;
        }
        m_busy = held;
        close(m_fd);
        m_fd = -1;
        return;
    }
}

ExclusiveLock::~ExclusiveLock() {
    if (m_fd >= 0) close(m_fd);  // closing the descriptor drops the lock
}

bool ReplaceFileContents(const std::string& path, const std::string& content, unsigned newFileMode, int* error) {
    const std::string dir = DirectoryOf(path);
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (PassesUntrustedLink(path)) {
        SetError(error, EACCES);
        return false;
    }
    RemoveStaleTemporaries(dir, base);
    // The temporary file is created with the new file's mode, which the kernel masks with the
    // umask, and then given its final mode (reading the umask would mean changing it, a race
    // with other threads).
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/" + TemporaryNameOf(base, static_cast<unsigned long>(getpid()), counter.fetch_add(1));
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(newFileMode));
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        SetError(error, errno);
        return false;
    }
    // A replaced file keeps its own permissions.
    struct stat st;
    bool ok = stat(path.c_str(), &st) == 0 ? fchmod(fd, st.st_mode & 07777) == 0 : SetNewMode(fd, newFileMode);
    ok = ok && WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        SetError(error, saved);
        return false;
    }
    // Make the rename itself durable.
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

bool AppendToFile(const std::string& path, const char* data, size_t size) {
    if (PassesUntrustedLink(path)) return false;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, data, size);
    close(fd);
    return ok;
}

void WriteStandardError(const char* data, size_t size) { WriteAll(STDERR_FILENO, data, size); }

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace files
}  // namespace platform
