// Files a user keeps (settings, registry, key files), on POSIX: where they live, reading them
// whole, the advisory lock of a read-modify-write, and replacing them without ever leaving one
// half-written.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {
namespace files {

// $HOME when it is an absolute path, else the user's passwd entry; empty when neither.
std::string HomeDirectory();
// The XDG base directory: $variable when it is an absolute path, else HOME/homeRelative;
// empty when there is no home either.
std::string XdgBaseDirectory(const char* variable, const char* homeRelative);

// The directory part of a path ("." for a bare name, "/" for a file in the root).
std::string DirectoryOf(const std::string& path);
// Creates the directory and any missing parents (new ones with `mode`, less the umask).
bool MakeDirectories(const std::string& dir, mode_t mode);
// A path that is a symbolic link resolved to its target (so a linked file stays linked when it
// is replaced); any other path as it is.
std::string LinkTarget(const std::string& path);

enum class ReadStatus { Ok, Missing, NotRegular, Failed };
// The whole content of a regular file. Anything else (a directory, a pipe, a device) is never
// read, so a FIFO or /dev/zero at the path cannot hang or flood the caller. *error gets errno.
ReadStatus ReadRegularFile(const std::string& path, std::string* text, int* error = nullptr);

// An exclusive advisory lock (flock) on a lock file, held for the object's life. The lock lives
// beside the file it guards, not on it, because a replacement gives the file a new inode.
class ExclusiveLock {
public:
    ExclusiveLock(const std::string& lockPath, mode_t mode);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Replaces the file with `content`: a temporary file beside it, written, flushed to disk and
// renamed over it, then the directory flushed. An existing file keeps its permissions; a new
// one gets newFileMode less the umask. On failure the old file is untouched and *error gets errno.
bool ReplaceFile(const std::string& path, const std::string& content, mode_t newFileMode, int* error = nullptr);

}  // namespace files
}  // namespace platform
