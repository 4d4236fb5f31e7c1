// The registry file: its location, whole reads with the damage report, locked whole
// replacement. Concurrent writers in other processes lose nothing; readers see a whole file.
#include "platform/posix/registry_store.h"

#include <stdlib.h>

#include <cstdio>
#include <mutex>

#include "platform/posix/reg_file_reader.h"
#include "platform/posix/reg_file_writer.h"

namespace platform {
namespace registry {

namespace {

std::mutex g_reportMutex;
std::string g_lastReport;

void ReportDamage(const std::string& file, const ParseError& error) {
    const std::string message = "tovarra: registry file " + file + ", line " + std::to_string(error.line) + ": " +
                                error.reason + " (the file is left unchanged)\n";
    std::lock_guard<std::mutex> guard(g_reportMutex);
    // The same damage is reported once, not at every operation that meets it.
    if (message == g_lastReport) return;
    g_lastReport = message;
    std::fputs(message.c_str(), stderr);
}

// The registry decides which library every host loads, so what is made for it is its owner's
// only, whatever the umask: the file, its lock and its folders. A file that exists keeps its mode.
constexpr unsigned kFileMode = 0600;
constexpr unsigned kFolderMode = 0700;

// The advisory lock beside the registry file, held for one read-modify-write.
std::unique_ptr<files::ExclusiveLock> LockFor(const std::string& file) {
    return std::make_unique<files::ExclusiveLock>(file + ".lock", kFileMode);
}

}  // namespace

std::string RegistryFile() {
    const char* explicitPath = getenv("TOVARRA_REGISTRY");
    if (explicitPath != nullptr && explicitPath[0] != '\0') return explicitPath;
    std::string base = files::UserDataDirectory();
    if (base.empty()) base = "./.local/share";
    return base + "/" + files::ApplicationFolderName() + "/registry.reg";
}

LSTATUS Load(const std::string& file, Tree* tree) {
    std::string text;
    const files::ReadStatus status = files::ReadRegularFile(file, &text);
    if (status == files::ReadStatus::Missing) return ERROR_SUCCESS;  // no file yet: an empty registry
    if (status != files::ReadStatus::Ok) return ERROR_CANTREAD;
    ParseError error;
    if (!Parse(text, tree, &error)) {
        ReportDamage(file, error);
        return ERROR_REGISTRY_CORRUPT;
    }
    return ERROR_SUCCESS;
}

LSTATUS Save(const std::string& file, const Tree& tree) {
    return files::ReplaceFileContents(file, Format(tree), kFileMode) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LSTATUS LockAndLoad(const std::string& file, LockedRegistry* locked) {
    locked->m_target = files::LinkTarget(file);
    if (!files::MakeDirectories(files::DirectoryOf(locked->m_target), kFolderMode)) return ERROR_CANTWRITE;
    locked->m_lock = LockFor(locked->m_target);
    if (!locked->m_lock->Held()) return ERROR_CANTWRITE;
    return Load(locked->m_target, &locked->m_tree);
}

}  // namespace registry
}  // namespace platform
