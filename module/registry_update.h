// One registration as one registry update where the platform offers it: the changes of the
// calling thread are saved together (or, when not committed, not at all).
#pragma once

class RegistryUpdate {
public:
    RegistryUpdate();
    ~RegistryUpdate();  // discards what was not committed
    RegistryUpdate(const RegistryUpdate&) = delete;
    RegistryUpdate& operator=(const RegistryUpdate&) = delete;

    // Saves the changes; false when they could not be saved.
    bool Commit();

private:
    bool active_ = false;
};
