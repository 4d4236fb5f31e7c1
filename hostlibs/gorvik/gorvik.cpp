// The settings store: values by section and key in one human-readable INI file.
//
// The file is $TOVARRA_SETTINGS when that is set, else settings.ini in Tovarra's folder of the
// user's configuration (POSIX: $XDG_CONFIG_HOME/tovarra, else ~/.config/tovarra; Windows:
// %APPDATA%\Tovarra); the name is worked out anew on every call. A read takes the
// whole file at once; since writes replace the file by rename, a reader sees either the old or
// the new file, never a half-written one. A write re-reads the file, changes one line and writes
// the result to a temporary file beside it, which is flushed to disk and renamed over the old one.
// Writers hold an exclusive lock on a lock file beside the settings file (the settings file
// itself is replaced by each write, so it cannot carry the lock), which keeps two processes from
// losing each other's keys; a writer waits kSettingsLockWaitMs for it at most, and fails then.
// A file larger than kSettingsFileSizeLimit is never read (it has no keys) nor replaced.
#include "hostlibs/gorvik/gorvik.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "hostlibs/gorvik/ini_text.h"
#include "hostlibs/gorvik/settings_file.h"
#include "platform/file_store.h"

namespace files = platform::files;

namespace {

// Serialises this process's writers; flock does the same between processes.
std::mutex g_writeMutex;

using gorvik::SettingsFilePath;

bool ReadValue(const char* section, const char* key, std::string* value) {
    if (section == nullptr || key == nullptr) return false;
    const std::string path = SettingsFilePath();
    if (path.empty()) return false;
    std::string text;
    if (files::ReadRegularFile(path, &text, nullptr, files::kSettingsFileSizeLimit) != files::ReadStatus::Ok)
        return false;
    return gorvik::IniText(text).Find(section, key, value);
}

bool WriteValue(const char* section, const char* key, const std::string& value) {
    if (section == nullptr || key == nullptr) return false;
    if (!gorvik::IniText::IsWritableSection(section) || !gorvik::IniText::IsWritableKey(key) ||
        !gorvik::IniText::IsWritableValue(value))
        return false;
    std::string path = SettingsFilePath();
    if (path.empty()) return false;
    try {
        std::lock_guard<std::mutex> processGuard(g_writeMutex);
        // A settings file that is a link stays one: its target is what gets replaced.
        path = files::LinkTarget(path);
        if (!files::MakeDirectories(files::DirectoryOf(path), 0700)) return false;
        files::ExclusiveLock lock(path + ".lock", 0600, files::kSettingsLockWaitMs);
        if (!lock.Held()) return false;

        std::string text;
        const files::ReadStatus read = files::ReadRegularFile(path, &text, nullptr, files::kSettingsFileSizeLimit);
        // Never replace what could not be read (nor a file too large to read), nor anything but a
        // regular file.
        if (read != files::ReadStatus::Ok && read != files::ReadStatus::Missing) return false;
        gorvik::IniText ini(text);
        ini.Set(section, key, value);
        // A new settings file is for its owner only.
        return files::ReplaceFileContents(path, ini.ToString(), 0600);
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

bool GV_GetStringBufferA(const char* section, const char* key, char* buffer, size_t size, size_t* length) {
    if (length == nullptr) return false;
    try {
        std::string text;
        if (!ReadValue(section, key, &text)) return false;
        *length = text.size();
        if (buffer != nullptr && text.size() < size) {
            text.copy(buffer, text.size());
            buffer[text.size()] = '\0';
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool GV_SetStringBufferA(const char* section, const char* key, const char* text, size_t length) {
    if (text == nullptr && length != 0) return false;
    try {
        return WriteValue(section, key, std::string(text != nullptr ? text : "", length));
    } catch (...) {
        return false;
    }
}
