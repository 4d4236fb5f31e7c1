// How one registry operation reaches the tree: inside the calling thread's batch when it has one
// on the same file, else a fresh read (a query) or a locked read-modify-write (a change).
#pragma once

#include <string>

#include "platform/posix/registry_batch.h"
#include "platform/posix/registry_store.h"
#include "platform/posix/registry_tree.h"
#include "tovarra/wintypes.h"

namespace platform {
namespace registry {

// Runs fn(Tree&) on the registry as it is now.
template <typename F>
LSTATUS Query(F&& fn) {
    const std::string file = RegistryFile();
    if (Batch* batch = CurrentBatch(file)) return fn(batch->m_registry.m_tree);
    Tree tree;
    const LSTATUS status = Load(file, &tree);
    if (status != ERROR_SUCCESS) return status;
    return fn(tree);
}

// Runs one change, fn(Tree&, bool* changed), which sets *changed when there is something to save.
template <typename F>
LSTATUS Modify(F&& fn) {
    const std::string file = RegistryFile();
    if (Batch* batch = CurrentBatch(file)) {
        bool changed = false;
        const LSTATUS status = fn(batch->m_registry.m_tree, &changed);
        if (changed) batch->m_changed = true;
        return status;
    }
    LockedRegistry locked;
    LSTATUS status = LockAndLoad(file, &locked);
    if (status != ERROR_SUCCESS) return status;
    bool changed = false;
    status = fn(locked.m_tree, &changed);
    if (status != ERROR_SUCCESS || !changed) return status;
    return Save(locked.m_target, locked.m_tree);
}

}  // namespace registry
}  // namespace platform
