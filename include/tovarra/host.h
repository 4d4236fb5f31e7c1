// Portable helpers for hosts: what a host needs beyond the Windows API it already uses, so that
// the same host code runs on Windows and on the POSIX runtime. On POSIX they are the runtime's
// own services (the registry file, its grouped updates, its message queue); on Windows the same
// helpers stand on the system's calls.
#pragma once

#include <string>

#include "tovarra/wintypes.h"

namespace tovarra {

// Waits up to timeoutMs milliseconds (INFINITE: no limit, 0: just look) for a message of the
// calling thread's queue (hWnd null) or of its window hWnd, and removes it into *msg. True when
// a message was taken; false on time-out, for a null msg, or when hWnd is not a window of the
// calling thread.
bool WaitMessage(MSG* msg, HWND hWnd, DWORD timeoutMs);

// Loads the in-process server library at modulePath (UTF-8, on Windows too, so any name works)
// and calls its DllRegisterServer (or DllUnregisterServer), as regsvr32 does; on POSIX as one
// grouped registry update, so a failed registration leaves the registry as it was.
HRESULT RegisterServer(const char* modulePath, bool unregister);

// Names the program in the messages the runtime writes on stderr (on POSIX "NAME: cannot load
// ...", "tovarra" until named); Windows' own calls write none.
void SetProgramName(const char* name);

// Where the registry lives, for messages: the registry file on POSIX (as the next operation
// would use it), "the system registry" on Windows.
std::string RegistryLocation();

// Where and why the registry file last failed to read in this process ("line 4: unterminated
// quoted text"); empty when it never did, and on Windows, whose registry is no file.
std::string RegistryDamage();

// The loader's reason for the last in-process server library this thread could not load
// (creating an object, or RegisterServer); empty when it is not known. On Windows the HRESULT
// carries the reason.
std::string LastLibraryLoadError();

// Groups the calling thread's registry changes into one update while it lives: saved together
// by Commit, or not at all. Where the system has no such grouping every change is saved as it
// is made, and Commit answers true.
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

}  // namespace tovarra
