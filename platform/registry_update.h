// One registration as one registry update: what the calling thread changes while it lives stays
// when it is committed and is undone when it is not. On POSIX the runtime's grouped update of the
// registry file does it (other processes never see half of it). The Windows registry has no such
// grouping: there the update records each key it is told of before the first change, and when it
// ends uncommitted it puts every one back as it was.
#pragma once

#include <memory>
#include <string>

#include "tovarra/wintypes.h"

namespace platform {

// A key that a registration changes, and how much of it has to be recorded to put it back.
struct ChangedKey {
    HKEY root = nullptr;
    std::string path;         // below root (UTF-8); empty: root itself
    bool withSubkeys = true;  // the whole subtree; else the key's own values and whether it exists,
                              // for a container other programs share (HKEY_CLASSES_ROOT\CLSID)
};

class RegistryUpdate {
public:
    RegistryUpdate();
    ~RegistryUpdate();  // undoes what was not committed
    RegistryUpdate(const RegistryUpdate&) = delete;
    RegistryUpdate& operator=(const RegistryUpdate&) = delete;

    // Records the key as it is now, to put it back unless the update is committed; to be called
    // before the update changes it. A key recorded twice is put back as the first record has it.
    // False (with the system's error in *status) when the key cannot be read: a registration
    // should not go on without a way back.
    bool Keep(const ChangedKey& key, LSTATUS* status);

    // Keeps the changes; false when they could not be saved.
    bool Commit();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace platform
