// The registry calls the registrar makes, each refused and counted.
#include "tests/fuzz/no_registry.h"

#include "platform/registry_text.h"

namespace noregistry {
namespace {
// Plain int without locking, so the count holds only while the calls come from one thread.
int g_calls = 0;
LSTATUS Refused() {
    ++g_calls;
    return ERROR_ACCESS_DENIED;
}
}  // namespace

int Calls() { return g_calls; }
// The count outlives a single input, so it must be zeroed before each check.
void Reset() { g_calls = 0; }

}  // namespace noregistry

namespace platform {

// The key handle is left unwritten, so a caller must go by the returned error.
LSTATUS CreateRegistryKey(HKEY, const std::string&, HKEY*) { return noregistry::Refused(); }
LSTATUS OpenRegistryKey(HKEY, const std::string&, HKEY*) { return noregistry::Refused(); }
LSTATUS SetRegistryValue(HKEY, const std::string&, DWORD, const std::string&) { return noregistry::Refused(); }
LSTATUS DeleteRegistryValue(HKEY, const std::string&) { return noregistry::Refused(); }
LSTATUS DeleteRegistryTree(HKEY, const std::string&) { return noregistry::Refused(); }

}  // namespace platform

// Closing counts too.
LSTATUS RegCloseKey(HKEY) { return noregistry::Refused(); }
