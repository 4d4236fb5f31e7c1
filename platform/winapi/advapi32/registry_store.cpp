// The registry file: its location and locked whole replacement. Concurrent writers in other
// processes lose nothing; readers see a whole file.
#include "platform/winapi/advapi32/registry_store.h"

#include <stdlib.h>

#include <utility>

#include "platform/winapi/advapi32/reg_file_writer.h"

namespace platform {
namespace registry {

namespace {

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
    if (explicitPath != nullptr && explicitPath[0] != '\0') return files::ReachableName(explicitPath);
    // Without a home there is no registry file (a relative one would be refused).
    const std::string base = files::UserDataDirectory();
    if (base.empty()) return ".local/share/" + files::ApplicationFolderName() + "/registry.reg";
    return base + "/" + files::ApplicationFolderName() + "/registry.reg";
}

LSTATUS Save(const std::string& file, const Tree& tree) {
    return files::ReplaceFileContents(file, Format(tree), kFileMode) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LSTATUS LockAndLoad(const std::string& file, LockedRegistry* locked) {
    // The registry decides which library hosts load: a relative name would let the working
    // directory decide.
    if (!files::IsAbsolutePath(file)) return ERROR_CANTOPEN;
    locked->target = files::LinkTarget(file);
    if (!files::MakeDirectories(files::DirectoryOf(locked->target), kFolderMode)) return ERROR_CANTWRITE;
    locked->lock = LockFor(locked->target);
    if (!locked->lock->Held()) return ERROR_CANTWRITE;
    return TakeSnapshot(locked->target, &locked->snapshot);
}

LSTATUS SaveAndKeep(LockedRegistry* locked) {
    const LSTATUS status = Save(locked->target, locked->snapshot.tree);
    if (status == ERROR_SUCCESS) KeepSaved(locked->target, std::move(locked->snapshot));
    return status;
}

void KeepUnchanged(LockedRegistry* locked) { ReturnSnapshot(std::move(locked->snapshot)); }

}  // namespace registry
}  // namespace platform
