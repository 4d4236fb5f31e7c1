// The registry file's parsed tree, kept by the process between operations and used again while
// the file is unchanged, so that a large registry is not read and parsed at every call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/winapi/advapi32/registry_tree.h"
#include "tovarra/wintypes.h"

namespace platform {
namespace registry {

// One version of a file as the system describes it: the file itself (device and inode), its size,
// and the times of its last modification and of its last change of any kind, in nanoseconds.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// A tree with what is known of the file it was read from (or written to).
struct Snapshot {
    Tree tree;
    // The file's bytes and its stamp when known: the stamp did not change while the bytes were
    // read. Without them the tree is used once and not kept.
    bool stamped = false;
    FileStamp stamp;
    std::string text;
    // The file's times were old enough when it was stamped that any later change of the file
    // changes its stamp; until then an equal stamp is confirmed by comparing the bytes.
    bool settled = false;
};

// The tree of the registry file as it is now, for one query: the cache is held (one query of this
// process at a time) and the kept tree used when the file is unchanged, else the file read and
// parsed again. A missing file is an empty registry. The tree is only read.
class CachedRegistry {
public:
    explicit CachedRegistry(const std::string& file);
    CachedRegistry(const CachedRegistry&) = delete;
    CachedRegistry& operator=(const CachedRegistry&) = delete;

    // ERROR_SUCCESS, or as for a damaged (ERROR_REGISTRY_CORRUPT) or unreadable (ERROR_CANTREAD)
    // file; the tree is empty then.
    LSTATUS Status() const { return m_status; }
    Tree& Get();

private:
    std::unique_lock<std::mutex> m_guard;
    LSTATUS m_status = ERROR_SUCCESS;
};

// For a change under the file's lock: the tree of `file` as it is now (the kept one when the file
// is unchanged), taken out of the cache.
LSTATUS TakeSnapshot(const std::string& file, Snapshot* snapshot);
// A taken tree that was not changed, given back.
void ReturnSnapshot(Snapshot&& snapshot);
// A taken tree that was saved to `target` (under its lock): kept as the tree of the file there.
void KeepSaved(const std::string& target, Snapshot&& snapshot);

}  // namespace registry
}  // namespace platform
