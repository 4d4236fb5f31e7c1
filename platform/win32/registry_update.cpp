// Registry updates on Win32: the system registry has no grouped update, so every change is saved
// as it is made and there is nothing to commit or discard.
#include "platform/registry_update.h"

namespace tovarra {

RegistryUpdate::RegistryUpdate() = default;

RegistryUpdate::~RegistryUpdate() = default;

bool RegistryUpdate::Commit() { return true; }

}  // namespace tovarra
