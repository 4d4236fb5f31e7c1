// Files a user keeps (settings, registry, key files, trace files): where they live, reading them
// whole or in chunks (regular files only), the advisory lock of a read-modify-write, replacing
// them without ever leaving one half-written, and appending whole lines to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"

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

// Whether the path names a file without regard to the working directory (POSIX: it starts with
// '/'; Windows: a drive and a separator, or a UNC name). A relative name in the environment is
// never used for a file the stores keep: the folder a host happens to run in would choose it.
bool IsAbsolutePath(const std::string& path);

// The path with the names past its longest existing part normalised lexically
// ("/a/missing/../s.ini" is "/a/s.ini"): the system cannot walk through a folder that is not
// there, so only this name reaches the file, and the folders made for it are only those it is in.
// What exists is left to the system to walk (a link's ".." is its target's parent). Windows
// normalises names lexically itself: the path comes back as it is there.
std::string ReachableName(const std::string& path);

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

// The largest settings file and registry file the stores read, far beyond any real one (a few
// hundred bytes, a few tens of kilobytes). A larger file is refused as unreadable, never read
// whole and never replaced.
constexpr uint64_t kSettingsFileSizeLimit = 1u << 20;   // 1 MiB
constexpr uint64_t kRegistryFileSizeLimit = 16u << 20;  // 16 MiB
// No limit on what a read takes.
constexpr uint64_t kNoSizeLimit = UINT64_MAX;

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
    // The size of the opened file, as the system gave it when it was opened.
    uint64_t Size() const { return m_size; }
    // Up to `size` bytes into buffer: how many were read, 0 at the end of the file, -1 when the
    // read failed (*error then set).
    long Read(void* buffer, size_t size, int* error = nullptr);

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};

// The whole content of a regular file, as RegularFile reads it. *error gets the error number. A
// file larger than sizeLimit is Failed with EFBIG: judged by its size when opened, before any
// read, and never more than sizeLimit + 1 bytes read (should it grow meanwhile).
ReadStatus ReadRegularFile(const std::string& path, std::string* text, int* error = nullptr,
                           uint64_t sizeLimit = kNoSizeLimit);

// How long a writer of the settings waits for another writer's lock: far longer than any write
// holds it (a read, a small write and a flush), short enough that a process that keeps it does
// not stall its host.
constexpr uint32_t kSettingsLockWaitMs = 2000;

// An exclusive advisory lock on a lock file, held for the object's life. The lock lives beside
// the file it guards, not on it, because a replacement gives the file a new identity. A new lock
// file gets `mode` as a new replaced file does; one reached through a link that may not be
// trusted is not opened (the lock is then not held). While another holds the lock it is asked for
// again every few milliseconds, by the platform clock, until waitMs have passed (kWaitForever: no
// limit; 0: asked once); it is then not held, and Busy() says why.
class ExclusiveLock {
public:
    ExclusiveLock(const std::string& lockPath, unsigned mode, uint32_t waitMs = kWaitForever);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    bool Held() const { return m_fd >= 0; }
    // Not held because another held the lock for the whole wait.
    bool Busy() const { return m_busy; }

private:
    int m_fd = -1;
    bool m_busy = false;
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
// A path through a link that may not be trusted is not appended to, as it is not replaced.
bool AppendToFile(const std::string& path, const char* data, size_t size);
// Writes the bytes to the standard error stream with one write (as far as the system allows).
void WriteStandardError(const char* data, size_t size);

// The text of an error number, as the system says it ("No such file or directory").
std::string ErrorText(int error);

}  // namespace files
}  // namespace platform
