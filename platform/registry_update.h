// One registration as one registry update where the system offers it (the POSIX registry file):
// the changes of the calling thread are saved together or, when not committed, not at all.
// Where the system has no such grouping, every change is saved as it is made.
#pragma once

namespace platform {

class RegistryUpdate {
public:
    RegistryUpdate();
    ~RegistryUpdate();  // discards what was not committed
    RegistryUpdate(const RegistryUpdate&) = delete;
    RegistryUpdate& operator=(const RegistryUpdate&) = delete;

    // Saves the changes; false when they could not be saved.
    bool Commit();

private:
    bool m_active = false;
};

}  // namespace platform
