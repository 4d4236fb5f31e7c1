// A thread's grouped update (TovarraRegistryBeginUpdate): the registry file locked and read once,
// changed in memory by every operation of that thread, saved once at the end.
#pragma once

#include <string>

#include "platform/winapi/advapi32/registry_store.h"
#include "tovarra/wintypes.h"

namespace platform {
namespace registry {

struct Batch {
    int depth = 0;
    std::string file;  // as named, to recognise later operations on the same registry
    LockedRegistry registry;
    bool changed = false;
};

// The calling thread's batch when it works on `file`, else null.
Batch* CurrentBatch(const std::string& file);

// Starts the calling thread's batch on the registry file, or nests in the one it has. A failing
// start (a damaged file, for one) starts nothing.
LSTATUS BeginBatch();

// Ends one level; the outermost end saves the tree when commit is set and something changed.
// ERROR_INVALID_PARAMETER when the thread has no batch.
LSTATUS EndBatch(bool commit);

}  // namespace registry
}  // namespace platform
