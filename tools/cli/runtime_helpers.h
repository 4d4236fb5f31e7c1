// The shared runtime's own helpers beyond the Windows API that the tool needs: which registry
// file is in use, registering a module as regsvr32 does, and waiting for a window message with
// a time-out. The tool calls them only through here.
#pragma once

#include <string>

#include "tovarra/tovarra.h"

namespace cli {

// The registry file the next registry operation uses.
std::string RegistryFilePath();

// DllRegisterServer (or DllUnregisterServer) of the module at `path`, as one registry update.
HRESULT RegisterModule(const std::string& path, bool unregister);

// The next message posted to `window`, waiting up to timeoutMs; false when none came.
bool WaitForWindowMessage(HWND window, unsigned timeoutMs, MSG* msg);

}  // namespace cli
