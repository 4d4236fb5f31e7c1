// The registry file: where it is, and replacing it whole under the exclusive lock on
// "<file>.lock" that every change holds. Its tree comes from the cache, which reads the file when
// it changed.
#pragma once

#include <memory>
#include <string>

#include "platform/file_store.h"
#include "platform/winapi/advapi32/registry_cache.h"
#include "platform/winapi/advapi32/registry_tree.h"
#include "tovarra/wintypes.h"

namespace platform {
namespace registry {

// The file the next operation uses: TOVARRA_REGISTRY, else <user data>/tovarra/registry.reg. A
// relative name (TOVARRA_REGISTRY's, or the one given when there is no home) is returned for
// messages, and every operation on it fails with ERROR_CANTOPEN.
std::string RegistryFile();

// Replaces the file with the tree's text: a temporary file, flushed and renamed over it.
LSTATUS Save(const std::string& file, const Tree& tree);

// The registry file held for a read-modify-write: its lock and the tree read under it.
struct LockedRegistry {
    std::string target;  // what is locked and replaced
    std::unique_ptr<files::ExclusiveLock> lock;
    Snapshot snapshot;
};

// Creates the file's directory, takes the lock and takes the file's tree into
// locked->snapshot: the tree kept from before when the file is unchanged, else read now (a
// file not there yet is an empty registry; one that cannot be read gives ERROR_CANTREAD, a
// damaged one ERROR_REGISTRY_CORRUPT, so it is never overwritten). A registry file that is a
// symbolic link stays one: its target is what is locked and replaced.
LSTATUS LockAndLoad(const std::string& file, LockedRegistry* locked);

// Saves the changed tree of the locked registry, and keeps it as the file's tree when saved.
LSTATUS SaveAndKeep(LockedRegistry* locked);
// Gives the tree of the locked registry, unchanged, back to be kept.
void KeepUnchanged(LockedRegistry* locked);

}  // namespace registry
}  // namespace platform
