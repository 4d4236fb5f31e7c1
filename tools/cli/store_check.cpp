// Reading back the settings and the registration, and the reasons a store's file was not read
// or written, found by looking at the file, its folder and its lock file as the store uses them.
#include "tools/cli/store_check.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "drivers/driver_settings.h"
#include "hostlibs/gorvik/gorvik.h"
#include "hostlibs/gorvik/settings_file.h"
#include "platform/file_path.h"
#include "platform/file_store.h"
#include "platform/path_access.h"
#include "tools/cli/console.h"

namespace files = platform::files;
namespace fs = std::filesystem;

namespace cli {

namespace {

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// `path` or the nearest of its parents that exists (a file or a folder), or empty when none does.
fs::path NearestExisting(fs::path path) {
    while (!path.empty() && !Exists(path)) {
        const fs::path parent = path.parent_path();
        if (parent == path) return fs::path();
        path = parent;
    }
    return path;
}

// "/home/u/x is not a directory" for the part of the path that is a file where a folder must be;
// empty when there is none.
std::string FileInTheWay(const std::string& file) {
    const fs::path found = NearestExisting(platform::FsPath(file).parent_path());
    std::error_code ec;
    if (found.empty() || fs::is_directory(found, ec)) return std::string();
    return platform::FsName(found) + " is not a directory";
}

std::string NotRegularReason(const std::string& path, const std::string& what) {
    std::error_code ec;
    return what + (fs::is_directory(platform::FsPath(path), ec) ? " is a directory" : " is not a regular file");
}

// "TOVARRA_SETTINGS names no absolute path ..." when the file is a relative name one of the
// stores' variables gave, which the stores refuse; empty otherwise.
std::string RelativeVariableReason(const std::string& file) {
    for (const char* variable : {"TOVARRA_SETTINGS", "TOVARRA_REGISTRY"}) {
        const std::string named = files::PathFromEnvironment(variable);
        if (!named.empty() && !files::IsAbsolutePath(named) && (named == file || files::ReachableName(named) == file))
            return std::string(variable) + " names no absolute path, and a relative one is not used (the folder a " +
                   "program runs in would choose the file); give the full path";
    }
    return std::string();
}

// Files of a few kilobytes need this much room at least (the new text, a block or two, its
// folder entry); less means the disk is what stopped the write.
constexpr unsigned long long kRoomNeeded = 64 * 1024;

}  // namespace

std::string SettingsFile() {
    const std::string named = files::PathFromEnvironment(gorvik::kSettingsVariable);
    if (!named.empty() && !files::IsAbsolutePath(named)) return named;
    const std::string path = gorvik::SettingsFilePath();
    if (path.empty()) return "settings.ini (no configuration folder: set HOME or TOVARRA_SETTINGS)";
    return path;
}

bool SavedDriverIdent(std::string* ident) {
    return GV_GetTStringA(driver_settings::kSection, driver_settings::kDriverKey, ident);
}

int SavedIRManPort() {
    const uint32_t option = driver_settings::SavedIRManOption();
    return option < 4 ? static_cast<int>(option) : -1;
}

std::string WhyNotReadable(const std::string& file, uint64_t sizeLimit) {
    const std::string relative = RelativeVariableReason(file);
    if (!relative.empty()) return relative;
    files::RegularFile f;
    int error = 0;
    switch (f.Open(file, &error)) {
        case files::ReadStatus::Ok:
            if (f.Size() > sizeLimit)
                return "it is larger than " + std::to_string(sizeLimit) +
                       " bytes, the most that is read of such a file; mend it or remove it";
            return std::string();
        case files::ReadStatus::Missing: return std::string();
        case files::ReadStatus::NotRegular: return NotRegularReason(file, "it");
        case files::ReadStatus::Failed: break;
    }
    if (std::error_code(error, std::generic_category()) == std::errc::not_a_directory) {
        const std::string inTheWay = FileInTheWay(file);
        if (!inTheWay.empty()) return inTheWay;
    }
    if (std::error_code(error, std::generic_category()) == std::errc::permission_denied)
        return "no permission to read it";
    return "it cannot be read (" + files::ErrorText(error) + ")";
}

std::string WhyNotWritten(const std::string& file, uint64_t sizeLimit) {
    const std::string relative = RelativeVariableReason(file);
    if (!relative.empty()) return relative;
    // A bare name that is not there says nothing about any folder (nor is "the system registry"
    // a file to look at).
    if (!platform::FsPath(file).has_parent_path() && !Exists(platform::FsPath(file))) return std::string();
    // A linked file is replaced at its target, so the target's folder is the one that counts.
    const std::string target = files::LinkTarget(file);
    // The store never replaces a file that it cannot read.
    const std::string unreadable = WhyNotReadable(target, sizeLimit);
    if (!unreadable.empty()) return unreadable;
    const std::string inTheWay = FileInTheWay(target);
    if (!inTheWay.empty()) return inTheWay;
    const std::string dir = files::DirectoryOf(target);
    if (!Exists(platform::FsPath(dir))) {
        const std::string parent = platform::FsName(NearestExisting(platform::FsPath(dir)));
        if (!parent.empty() &&
            platform::CheckAccess(parent, platform::Access::ReadWrite) == platform::AccessResult::Denied)
            return "no permission to create the folder " + dir + " in " + parent;
        return std::string();
    }
    const std::string lock = target + ".lock";
    if (Exists(platform::FsPath(lock))) {
        std::error_code ec;
        if (!fs::is_regular_file(platform::FsPath(lock), ec)) return NotRegularReason(lock, "its lock file " + lock);
        if (platform::CheckAccess(lock, platform::Access::ReadWrite) == platform::AccessResult::Denied)
            return "no permission to open its lock file " + lock;
        // Asked once, without waiting: the store has waited already.
        const files::ExclusiveLock probe(lock, 0600, 0);
        if (probe.Busy()) return "its lock file " + lock + " is held by another process";
    }
    if (platform::CheckAccess(dir, platform::Access::ReadWrite) == platform::AccessResult::Denied)
        return "no permission to create files in " + dir;
    unsigned long long room = 0;
    if (platform::FreeSpaceOf(dir, &room) && room < kRoomNeeded) return "the disk holding " + dir + " is full";
    return std::string();
}

std::string SettingsNotWrittenText() {
    const std::string settings = SettingsFile();
    const std::string why = WhyNotWritten(settings, files::kSettingsFileSizeLimit);
    return "the settings file " + settings + " was not written: " + (why.empty() ? "it could not be written" : why);
}

RegistrationState ReadRegistration(long* status) {
    const GUID& c = CLSID_Receiver;
    const std::string clsid =
        Format("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(c.Data1), c.Data2, c.Data3,
               c.Data4[0], c.Data4[1], c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5], c.Data4[6], c.Data4[7]);
    int present = 0;
    for (const std::string& key : {"CLSID\\" + clsid + "\\InprocServer32", std::string("Tovarra.Receiver\\CLSID")}) {
        HKEY h = nullptr;
        const LSTATUS opened = RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h);
        if (opened == ERROR_SUCCESS) {
            RegCloseKey(h);
            ++present;
        } else if (opened != ERROR_FILE_NOT_FOUND) {
            if (status != nullptr) *status = opened;
            return RegistrationState::Unreadable;
        }
    }
    return present == 2   ? RegistrationState::Present
           : present == 0 ? RegistrationState::Absent
                          : RegistrationState::Partial;
}

bool IsRegistryFileError(HRESULT hr) {
    for (long code : {ERROR_CANTOPEN, ERROR_CANTREAD, ERROR_CANTWRITE, ERROR_REGISTRY_CORRUPT, ERROR_ACCESS_DENIED})
        if (hr == HRESULT_FROM_WIN32(code)) return true;
    return false;
}

}  // namespace cli
