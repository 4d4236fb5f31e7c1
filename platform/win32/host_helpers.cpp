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

namespace {

// A UTF-8 name in the UTF-16 that the system's wide functions take; empty when it is not UTF-8.
// (This library stands alone for hosts, so it carries its own conversion.)
std::wstring WideFileName(const char* name) {
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (size <= 1) return std::wstring();
    std::wstring wide(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, &wide[0], size) != size) return std::wstring();
    wide.resize(static_cast<size_t>(size) - 1);
    return wide;
}

}  // namespace

HRESULT RegisterServer(const char* modulePath, bool unregister) {
    if (modulePath == nullptr || modulePath[0] == '\0') return E_INVALIDARG;
    // A file named relative to the working directory is loaded by its full path, so the
    // registration records where it really is; the libraries it needs are then looked for beside
    // it, as regsvr32 and COM load servers. A bare name that is no file here is searched for.
    // The path is a file name (UTF-8), read by the system wide.
    const std::wstring given = WideFileName(modulePath);
    if (given.empty()) return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
    std::wstring path = given;
    if (GetFileAttributesW(given.c_str()) != INVALID_FILE_ATTRIBUTES) {
        const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
        std::vector<wchar_t> full(size + 1, L'\0');
        const DWORD length =
            size > 0 ? GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr) : 0;
        if (length > 0 && length < full.size()) path.assign(full.data(), length);
    }
    // GetFullPathNameW writes backslashes, as LOAD_WITH_ALTERED_SEARCH_PATH needs.
    const bool absolute =
        path.size() > 2 && ((path[1] == L':' && path[2] == L'\\') || (path[0] == L'\\' && path[1] == L'\\'));
    const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, absolute ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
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
