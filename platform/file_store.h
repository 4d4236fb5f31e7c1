// Files a user keeps (settings, registry, key files, trace files): where they live, reading them
// whole or in chunks (regular files only), the advisory lock of a read-modify-write, replacing
// them without ever leaving one half-written, and appending whole lines to them.
#pragma once

#include <cstddef>
#include <string>

namespace platform {
namespace files {

// The folder for the user's configuration (POSIX: $XDG_CONFIG_HOME when it is an absolute path,
// else ~/.config) and for the user's data (POSIX: $XDG_DATA_HOME, else ~/.local/share); empty
// when there is no home to put them in.
std::string UserConfigDirectory();
std::string UserDataDirectory();
// The file name an environment variable holds, every character of it (on Windows read wide);
// empty when the variable is unset or empty.
std::string PathFromEnvironment(const char* variable);

// The name of Tovarra's own folder within them, as the system's conventions spell it
// ("tovarra" on POSIX, "Tovarra" on Windows).
std::string ApplicationFolderName();

// The directory part of a path ("." for a bare name, "/" for a file in the root).
std::string DirectoryOf(const std::string& path);
// Creates the directory and any missing parents. The mode is the POSIX permission bits and means
// nothing where the system has none. New folders get the owner's permissions of `mode` exactly,
// whatever the umask, and those for group and others only as far as the umask also allows.
bool MakeDirectories(const std::string& dir, unsigned mode);

// On POSIX, the files a user keeps are never written through a symbolic link in a sticky,
// world-writable folder (such as /tmp) unless the link belongs to the writing user or to the
// folder's owner: anyone may plant a link there, and it could name any file of the writer's.
// This is the rule Linux applies itself when fs.protected_symlinks is on; here it holds either
// way, for every link on the path. Such a link "may not be trusted"; writes through it fail
// with EACCES, as the kernel's own refusal does.

// A path that is a symbolic link resolved to its target (so a linked file stays linked when it
// is replaced); any other path as it is. A link that may not be trusted is not followed: the
// path comes back as it is, and a replacement of it is refused.
std::string LinkTarget(const std::string& path);

enum class ReadStatus { Ok, Missing, NotRegular, Failed };

// A regular file open for reading. Anything else (a directory, a pipe, a device) is refused
// after it was opened without waiting (and, for a terminal, without its becoming the process's
// controlling terminal), so a FIFO or /dev/zero at the path can neither hang nor flood the
// reader.
class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // *error gets the system's error number on any status but Ok (EISDIR for a directory,
    // EINVAL for anything else that is not a regular file).
    ReadStatus Open(const std::string& path, int* error = nullptr);
    // Up to `size` bytes into buffer: how many were read, 0 at the end of the file, -1 when the
    // read failed (*error then set).
    long Read(void* buffer, size_t size, int* error = nullptr);

private:
    int m_fd = -1;
};

// The whole content of a regular file, as RegularFile reads it. *error gets the error number.
ReadStatus ReadRegularFile(const std::string& path, std::string* text, int* error = nullptr);

// An exclusive advisory lock on a lock file, held for the object's life. The lock lives beside
// the file it guards, not on it, because a replacement gives the file a new identity. A new lock
// file gets `mode` as a new replaced file does; one reached through a link that may not be
// trusted is not opened (the lock is then not held).
class ExclusiveLock {
public:
    ExclusiveLock(const std::string& lockPath, unsigned mode);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Replaces the file with `content`: a temporary file beside it (".NAME.tmp-PID-N"), written,
// flushed to disk and renamed over it, then the directory flushed. An existing file keeps its
// permissions; a new one gets the owner's permissions of newFileMode exactly, whatever the
// umask, and those for group and others only as far as the umask also allows. On failure the old
// file is untouched and *error gets the error number.
// First the temporary files that earlier writers of this file left behind are removed, those of
// writers whose process no longer runs (killed before their rename), so that at most those of
// writes under way remain. Callers holding the file's ExclusiveLock make this exact: no other
// writer of the file can be between making its temporary file and renaming it then.
bool ReplaceFileContents(const std::string& path, const std::string& content, unsigned newFileMode,
                         int* error = nullptr);

// Appends the bytes to the file (created with mode 0644 less the umask when missing) with one
// write, so that lines appended by several threads or programs never mix. False when it failed.
bool AppendToFile(const std::string& path, const char* data, size_t size);
// Writes the bytes to the standard error stream with one write (as far as the system allows).
void WriteStandardError(const char* data, size_t size);

// The text of an error number, as the system says it ("No such file or directory").
std::string ErrorText(int error);

}  // namespace files
}  // namespace platform
