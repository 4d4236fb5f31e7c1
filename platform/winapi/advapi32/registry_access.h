// How one registry operation reaches the tree: inside the calling thread's batch when it has one
// on the same file, else the registry's kept tree (a query) or a locked read-modify-write (a
// change).
#pragma once

#include <string>

#include "platform/winapi/advapi32/registry_batch.h"
#include "platform/winapi/advapi32/registry_cache.h"
#include "platform/winapi/advapi32/registry_store.h"
#include "platform/winapi/advapi32/registry_tree.h"
#include "tovarra/wintypes.h"

namespace platform {
namespace registry {

// Runs fn(Tree&) on the registry as it is now; fn only reads the tree.
template <typename F>
LSTATUS Query(F&& fn) {
    const std::string file = RegistryFile();
    if (Batch* batch = CurrentBatch(file)) return fn(batch->registry.snapshot.tree);
    CachedRegistry registry(file);
    if (registry.Status() != ERROR_SUCCESS) return registry.Status();
    return fn(registry.Get());
}

// Runs one change, fn(Tree&, bool* changed), which sets *changed when there is something to save.
template <typename F>
LSTATUS Modify(F&& fn) {
    const std::string file = RegistryFile();
    if (Batch* batch = CurrentBatch(file)) {
        bool changed = false;
        const LSTATUS status = fn(batch->registry.snapshot.tree, &changed);
        if (changed) batch->changed = true;
        return status;
    }
    LockedRegistry locked;
    LSTATUS status = LockAndLoad(file, &locked);
    if (status != ERROR_SUCCESS) return status;
    bool changed = false;
    status = fn(locked.snapshot.tree, &changed);
    if (!changed) {
        KeepUnchanged(&locked);
        return status;
    }
    if (status != ERROR_SUCCESS) return status;  // a tree changed but not saved is not kept
    return SaveAndKeep(&locked);
}

}  // namespace registry
}  // namespace platform
