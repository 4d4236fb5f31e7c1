// Files a user keeps, on POSIX (see file_store.h).
#include "platform/posix/file_store.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace files {
namespace {

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void SetError(int* error, int value) {
    if (error != nullptr) *error = value;
}

}  // namespace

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

std::string XdgBaseDirectory(const char* variable, const char* homeRelative) {
    // Relative XDG values are to be ignored.
    const char* value = getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    const std::string home = HomeDirectory();
    if (home.empty()) return std::string();
    return home + "/" + homeRelative;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool MakeDirectories(const std::string& dir, mode_t mode) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = DirectoryOf(dir);
    if (parent != dir && !MakeDirectories(parent, mode)) return false;
    return mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

std::string LinkTarget(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* full = realpath(path.c_str(), nullptr);
    if (full == nullptr) return path;
    std::string target = full;
    free(full);
    return target;
}

ReadStatus ReadRegularFile(const std::string& path, std::string* text, int* error) {
    text->clear();
    // Non-blocking, so that opening a FIFO cannot wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        SetError(error, errno);
        return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    }
    struct stat st;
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
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text->append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            SetError(error, errno);
            close(fd);
            return ReadStatus::Failed;
        }
    }
    close(fd);
    return ReadStatus::Ok;
}

ExclusiveLock::ExclusiveLock(const std::string& lockPath, mode_t mode) {
    fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd_);
            fd_ = -1;
            return;
        }
    }
}

ExclusiveLock::~ExclusiveLock() {
    if (fd_ >= 0) close(fd_);  // closing the descriptor drops the lock
}

bool ReplaceFile(const std::string& path, const std::string& content, mode_t newFileMode, int* error) {
    const std::string dir = DirectoryOf(path);
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary file is created with the new file's mode, which the kernel masks with the
    // umask (reading the umask would mean changing it, a race with other threads).
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/." + base + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        SetError(error, errno);
        return false;
    }
    // A replaced file keeps its own permissions.
    struct stat st;
    bool ok = stat(path.c_str(), &st) != 0 || fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && WriteAll(fd, content) && fsync(fd) == 0;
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

}  // namespace files
}  // namespace platform
