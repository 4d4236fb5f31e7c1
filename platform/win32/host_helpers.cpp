// The host helpers of tovarra/host.h on Win32: the system's message queue, regsvr32's way of
// calling a server's registration entry points, and the system registry.
#include "tovarra/host.h"

#include <vector>

namespace tovarra {

bool WaitMessage(MSG* msg, HWND hWnd, DWORD timeoutMs) {
    if (msg == nullptr) return false;
    // Only the owner thread's queue holds a window's messages.
    if (hWnd != nullptr && (!IsWindow(hWnd) || GetWindowThreadProcessId(hWnd, nullptr) != GetCurrentThreadId()))
        return false;
    // Real time, not the platform clock: the wait itself is the system's.
    const DWORD start = GetTickCount();
    for (;;) {
        if (PeekMessageA(msg, hWnd, 0, 0, PM_REMOVE)) return true;
        // A message sent to the window while looking may have destroyed it.
        if (hWnd != nullptr && !IsWindow(hWnd)) return false;
        DWORD wait = INFINITE;
        if (timeoutMs != INFINITE) {
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed >= timeoutMs) return false;
            wait = timeoutMs - elapsed;
        }
        // Wakes only for input that arrived since the queue was last looked at, so messages of
        // other windows that stay queued do not keep waking this loop.
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT) == WAIT_FAILED) return false;
    }
}

HRESULT RegisterServer(const char* modulePath, bool unregister) {
    if (modulePath == nullptr || modulePath[0] == '\0') return E_INVALIDARG;
    // A file named relative to the working directory is loaded by its full path, so the
    // registration records where it really is; the libraries it needs are then looked for beside
    // it, as regsvr32 and COM load servers. A bare name that is no file here is searched for.
    std::string path = modulePath;
    if (GetFileAttributesA(modulePath) != INVALID_FILE_ATTRIBUTES) {
        const DWORD size = GetFullPathNameA(modulePath, 0, nullptr, nullptr);
        std::vector<char> full(size + 1, '\0');
        const DWORD length =
            size > 0 ? GetFullPathNameA(modulePath, static_cast<DWORD>(full.size()), full.data(), nullptr) : 0;
        if (length > 0 && length < full.size()) path.assign(full.data(), length);
    }
    // GetFullPathNameA writes backslashes, as LOAD_WITH_ALTERED_SEARCH_PATH needs.
    const bool absolute =
        path.size() > 2 && ((path[1] == ':' && path[2] == '\\') || (path[0] == '\\' && path[1] == '\\'));
    const HMODULE module = LoadLibraryExA(path.c_str(), nullptr, absolute ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    using Entry = HRESULT(STDAPICALLTYPE*)();
    const FARPROC found = GetProcAddress(module, unregister ? "DllUnregisterServer" : "DllRegisterServer");
    if (found == nullptr) {
        const DWORD code = GetLastError();
        FreeLibrary(module);
        return HRESULT_FROM_WIN32(code != ERROR_SUCCESS ? code : ERROR_PROC_NOT_FOUND);
    }
    // Through a function type without parameters, which any function pointer may be cast to.
    const auto entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(found));
    // Registration may use COM (the component-category manager), so the thread is in an apartment
    // for the call, as under regsvr32; a thread already in one stays as it is.
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HRESULT hr = entry();
    FreeLibrary(module);
    if (SUCCEEDED(apartment)) CoUninitialize();
    return hr;
}

void SetProgramName(const char*) {}

std::string RegistryLocation() { return "the system registry"; }

std::string RegistryDamage() { return std::string(); }

std::string LastLibraryLoadError() { return std::string(); }

}  // namespace tovarra
