// Registry updates on POSIX: the shared runtime's grouped update of the registry file.
#include "platform/registry_update.h"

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
