// Registry updates on POSIX: the shared runtime's grouped update of the registry file.
#include "module/registry_update.h"

#include "tovarra/wintypes.h"

RegistryUpdate::RegistryUpdate() : active_(TovarraRegistryBeginUpdate() == ERROR_SUCCESS) {}

RegistryUpdate::~RegistryUpdate() {
    if (active_) TovarraRegistryEndUpdate(FALSE);
}

bool RegistryUpdate::Commit() {
    if (!active_) return true;  // nothing grouped: every change was saved as it was made
    active_ = false;
    return TovarraRegistryEndUpdate(TRUE) == ERROR_SUCCESS;
}
