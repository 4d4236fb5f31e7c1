// The registry's key handles: the predefined roots, or a key opened by RegCreateKeyExA or
// RegOpenKeyExA, named by its root and path until RegCloseKey.
#pragma once

#include "platform/winapi/advapi32/registry_tree.h"
#include "tovarra/wintypes.h"

namespace platform {
namespace registry {

// The root and path a handle names; false for anything that is neither a root nor open.
bool Resolve(HKEY key, int* root, Path* path);

// A new handle on root\path; null when out of memory.
HKEY NewHandle(int root, const Path& path);

// Closes an opened handle (a root needs no closing); false for anything else.
bool ReleaseHandle(HKEY key);

}  // namespace registry
}  // namespace platform
