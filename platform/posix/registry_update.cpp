// Registry updates on POSIX: the shared runtime's grouped update of the registry file, for hosts
// (tovarra::RegistryUpdate) and for the module's registration (platform::RegistryUpdate), which
// needs to record nothing: a group that is not committed is never saved.
#include "platform/registry_update.h"

#include "tovarra/host.h"

namespace tovarra {

RegistryUpdate::RegistryUpdate() : m_active(TovarraRegistryBeginUpdate() == ERROR_SUCCESS) {}

RegistryUpdate::~RegistryUpdate() {
    if (m_active) TovarraRegistryEndUpdate(FALSE);
}

bool RegistryUpdate::Commit() {
    if (!m_active) return true;  // nothing grouped: every change was saved as it was made
    m_active = false;
    return TovarraRegistryEndUpdate(TRUE) == ERROR_SUCCESS;
}

}  // namespace tovarra

namespace platform {

struct RegistryUpdate::State {
    tovarra::RegistryUpdate group;
};

RegistryUpdate::RegistryUpdate() : m_state(std::make_unique<State>()) {}

RegistryUpdate::~RegistryUpdate() = default;

bool RegistryUpdate::Keep(const ChangedKey&, LSTATUS* status) {
    *status = ERROR_SUCCESS;
    return true;
}

bool RegistryUpdate::Commit() { return m_state->group.Commit(); }

}  // namespace platform
