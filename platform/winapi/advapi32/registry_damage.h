// Reading a registry file's text into a tree, with damage reported: on stderr (file, line,
// reason; the same damage once) and kept as the process's last damage for a host's own message.
#pragma once

#include <string>

#include "platform/winapi/advapi32/registry_tree.h"
#include "tovarra/wintypes.h"

namespace platform {
namespace registry {

// Reads the file's text into tree. Text that does not read is reported and gives
// ERROR_REGISTRY_CORRUPT.
LSTATUS ParseFile(const std::string& file, const std::string& text, Tree* tree);
// The line and reason of the last damage ParseFile met in this process; empty when none.
std::string LastDamage();

}  // namespace registry
}  // namespace platform
