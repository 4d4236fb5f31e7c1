// Files a user keeps, on Win32: files opened with CreateFileW and checked to be disk files,
// LockFileEx for the read-modify-write, a temporary file moved over the old one. Names are UTF-8
// here and UTF-16 for the system, so a name outside the ANSI code page works as any other.
// Errors are reported as errno numbers (ENOENT, EACCES, ...), as on POSIX, so the callers'
// messages stay the same.
#include "platform/file_store.h"

#include <windows.h>

#include <shlobj.h>

#include <errno.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/replacement_name.h"
#include "platform/win32/wide_names.h"

namespace platform {
namespace files {
namespace {

// The descriptor members hold a handle's value: Windows handles have 32 significant bits (so that
// 32- and 64-bit programs can share them), and INVALID_HANDLE_VALUE is -1 in either width.
int FromHandle(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }
HANDLE ToHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

void SetError(int* error, int value) {
    if (error != nullptr) *error = value;
}

// The errno number closest to a system error, for messages that read the same on every system.
int ErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_NO_MORE_FILES: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_CANNOT_MAKE:
        case ERROR_DRIVE_LOCKED:
        case ERROR_LOCK_FAILED:
        case ERROR_NOT_LOCKED: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_INVALID_HANDLE: return EBADF;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_BUSY:
        case ERROR_PATH_BUSY: return EBUSY;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return EPIPE;
        default: return EIO;
    }
}

// Writes everything: one WriteFile when the system takes it all at once; the rest, if any,
// follows.
bool WriteAll(HANDLE handle, const char* data, size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool HasDrive(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Where the last part of a path begins: after its last separator, or after a drive ("C:name").
size_t NameStart(const std::string& path) {
    const size_t separator = path.find_last_of("/\\");
    if (separator != std::string::npos) return separator + 1;
    return HasDrive(path) ? 2 : 0;
}

// The user's roaming application data folder: %APPDATA% when it is an absolute path (so a test
// can move it), else the shell's answer; empty when neither has one.
std::string ApplicationDataDirectory() {
    std::vector<wchar_t> value(MAX_PATH + 1);
    DWORD length = GetEnvironmentVariableW(L"APPDATA", value.data(), static_cast<DWORD>(value.size()));
    if (length >= value.size()) {
        value.resize(length);
        length = GetEnvironmentVariableW(L"APPDATA", value.data(), static_cast<DWORD>(value.size()));
    }
    std::string path;
    if (length > 0 && length < value.size() && Utf8Name(value.data(), length, &path) &&
        ((HasDrive(path) && path.size() > 2 && IsSeparator(path[2])) ||
         (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]))))
        return path;
    wchar_t folder[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return Utf8Name(folder);
    return std::string();
}

// A path as the object manager names it ("\\?\C:\dir\file", "\\?\UNC\server\share\file") in the
// form the rest of the system uses.
std::string WithoutLongPrefix(const std::string& path) {
    if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + path.substr(8);
    if (path.compare(0, 4, "\\\\?\\") == 0) return path.substr(4);
    return path;
}

// Moves the written temporary file over the target. Write-through: the call returns once the
// rename itself is on disk (what flushing the folder does on POSIX). A file that is open, even
// for reading and with deletion shared, cannot be replaced: a reader of the old file (another
// thread, a virus scanner) holds it for a moment, so the move is tried again a few times, with
// short real pauses (no test logic times them).
bool MoveOver(const std::string& temp, const std::string& path, DWORD* code) {
    constexpr int kAttempts = 10;
    constexpr DWORD kPauseStepMs = 10;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(WideName(temp).c_str(), WideName(path).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        *code = GetLastError();
        const bool heldOpen =
            *code == ERROR_ACCESS_DENIED || *code == ERROR_SHARING_VIOLATION || *code == ERROR_LOCK_VIOLATION;
        if (!heldOpen || attempt == kAttempts) return false;
        Sleep(kPauseStepMs * static_cast<DWORD>(attempt));
    }
}

// Whether the process may still run: false only when the system knows no such process, or knows
// it has ended. One this process may not examine (another user's) counts as running.
bool ProcessRuns(DWORD pid) {
    if (pid == GetCurrentProcessId()) return true;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // the error for no such process
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return !ended;
}

// Removes the temporary files that writers of prefix+base left when they were killed before
// their move: those named after a process that no longer runs. (A live writer's is also safe
// because it holds its temporary file open without sharing, so it cannot be deleted.)
void RemoveStaleTemporaries(const std::string& prefix, const std::string& base) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(WideName(prefix + "." + base + ".tmp-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> stale;
    do {
        unsigned long pid = 0;
        const std::string name = Utf8Name(found.cFileName);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsTemporaryNameOf(name, base, &pid) &&
            !ProcessRuns(static_cast<DWORD>(pid)))
            stale.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const auto& name : stale) DeleteFileW(WideName(prefix + name).c_str());
}

}  // namespace

std::string UserConfigDirectory() { return ApplicationDataDirectory(); }

std::string UserDataDirectory() { return ApplicationDataDirectory(); }

std::string ApplicationFolderName() { return "Tovarra"; }

bool IsAbsolutePath(const std::string& path) {
    return (HasDrive(path) && path.size() > 2 && IsSeparator(path[2])) ||
           (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
}

// The system resolves "." and ".." by the name alone, folders there or not.
std::string ReachableName(const std::string& path) { return path; }

std::string DirectoryOf(const std::string& path) {
    const size_t start = NameStart(path);
    if (start == 0) return ".";
    if (!IsSeparator(path[start - 1])) return path.substr(0, start);  // "C:name": the drive's current folder
    const size_t separator = start - 1;
    // A root keeps its separator: "/", "\", "C:\".
    if (separator == 0) return path.substr(0, 1);
    if (separator == 2 && HasDrive(path)) return path.substr(0, 3);
    return path.substr(0, separator);
}

bool MakeDirectories(const std::string& dir, unsigned /*mode: Windows has no permission bits*/) {
    const std::wstring wide = WideName(dir);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::string parent = DirectoryOf(dir);
    if (parent != dir && !MakeDirectories(parent, 0)) return false;
    if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
    // Made by someone else meanwhile.
    const DWORD now = GetFileAttributesW(wide.c_str());
    return now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string LinkTarget(const std::string& path) {
    const std::wstring wide = WideName(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
    // Opening follows the link; the handle then names the file it reached.
    const HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return path;
    std::string target;
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    std::string final;
    if (length > 0 && length < buffer.size() && Utf8Name(buffer.data(), length, &final))
        target = WithoutLongPrefix(final);
    CloseHandle(file);
    return target.empty() ? path : target;
}

RegularFile::~RegularFile() {
    if (m_fd >= 0) CloseHandle(ToHandle(m_fd));
}

ReadStatus RegularFile::Open(const std::string& path, int* error) {
    if (m_fd >= 0) {
        CloseHandle(ToHandle(m_fd));
        m_fd = -1;
    }
    // Others may go on reading, writing, renaming or replacing the file meanwhile, as on POSIX.
    const std::wstring wide = WideName(path);
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A directory cannot be opened this way at all; it is named as what it is.
        if (code == ERROR_ACCESS_DENIED) {
            const DWORD attributes = GetFileAttributesW(wide.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                SetError(error, EISDIR);
                return ReadStatus::NotRegular;
            }
        }
        const int err = ErrnoOf(code);
        SetError(error, err);
        return err == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    }
    // A pipe, a console or a device ("NUL", "COM1") is not read: it could wait or never end. The
    // handle itself is examined, so the file read is the file checked.
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(file);
    if (type != FILE_TYPE_DISK) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        if (type == FILE_TYPE_UNKNOWN && code != NO_ERROR) {
            SetError(error, ErrnoOf(code));
            return ReadStatus::Failed;
        }
        SetError(error, EINVAL);
        return ReadStatus::NotRegular;
    }
    LARGE_INTEGER size{};
    m_size = GetFileSizeEx(file, &size) && size.QuadPart > 0 ? static_cast<uint64_t>(size.QuadPart) : 0;
    m_fd = FromHandle(file);
    return ReadStatus::Ok;
}

long RegularFile::Read(void* buffer, size_t size, int* error) {
    if (m_fd < 0) {
        SetError(error, EBADF);
        return -1;
    }
    // At most what a long can report.
    const DWORD ask = size > static_cast<size_t>(LONG_MAX) ? static_cast<DWORD>(LONG_MAX) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(ToHandle(m_fd), buffer, ask, &got, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) return 0;
        SetError(error, ErrnoOf(code));
        return -1;
    }
    return static_cast<long>(got);
}

ExclusiveLock::ExclusiveLock(const std::string& lockPath, unsigned /*mode: Windows has no permission bits*/,
                             uint32_t waitMs) {
    const HANDLE file = CreateFileW(WideName(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // The whole range, exclusive: waiting for whoever holds it (the handle is synchronous), or
    // asked without waiting, again after each short pause until the wait is over.
    constexpr uint32_t kPauseMs = 10;
    const DWORD flags =
        waitMs == kWaitForever ? LOCKFILE_EXCLUSIVE_LOCK : LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    Clock& clock = CurrentClock();
    const uint32_t start = clock.TickCount();
    for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &at)) break;
        const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
        if (held && waitMs != kWaitForever && clock.TickCount() - start < waitMs) {
            clock.Sleep(kPauseMs);
            continue;
        }
        m_busy = held;
        CloseHandle(file);
        return;
    }
    m_fd = FromHandle(file);
}

ExclusiveLock::~ExclusiveLock() {
    if (m_fd < 0) return;
    // Unlocked first: the system frees the locks of a closed handle only when it gets to it.
    OVERLAPPED at{};
    UnlockFileEx(ToHandle(m_fd), 0, MAXDWORD, MAXDWORD, &at);
    CloseHandle(ToHandle(m_fd));
}

bool ReplaceFileContents(const std::string& path, const std::string& content, unsigned /*newFileMode*/, int* error) {
    // The temporary file sits beside the target, so the move is a rename within one folder.
    const size_t start = NameStart(path);
    const std::string prefix = path.substr(0, start);
    const std::string base = path.substr(start);
    RemoveStaleTemporaries(prefix, base);
    static std::atomic<unsigned> counter{0};
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD code = NO_ERROR;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = prefix + TemporaryNameOf(base, GetCurrentProcessId(), counter.fetch_add(1));
        file =
            CreateFileW(WideName(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            code = GetLastError();
            if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        SetError(error, ErrnoOf(code));
        return false;
    }
    bool ok = WriteAll(file, content.data(), content.size()) && FlushFileBuffers(file);
    if (!ok) code = GetLastError();
    if (!CloseHandle(file) && ok) {
        ok = false;
        code = GetLastError();
    }
    if (ok && !MoveOver(temp, path, &code)) ok = false;
    if (!ok) {
        DeleteFileW(WideName(temp).c_str());
        SetError(error, ErrnoOf(code));
        return false;
    }
    return true;
}

bool AppendToFile(const std::string& path, const char* data, size_t size) {
    // Append-only access: the system puts each write at the end of the file as it is then. Each
    // append also holds an exclusive lock on one byte far beyond any end, so writers in every
    // thread and process take turns: Wine's append-only handles lose lines of concurrent writers
    // without it. (Where the system refuses the lock on an append-only handle, the append goes on
    // without it, as one write at the end.)
    const HANDLE file =
        CreateFileW(WideName(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED turn{};
    turn.Offset = 0xFFFFFFFEu;
    turn.OffsetHigh = 0x7FFFFFFFu;
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
    const bool ok = WriteAll(file, data, size);
    if (locked) UnlockFileEx(file, 0, 1, 0, &turn);
    CloseHandle(file);
    return ok;
}

void WriteStandardError(const char* data, size_t size) {
    const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;  // no standard error to write to
    WriteAll(stream, data, size);
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace files
}  // namespace platform
