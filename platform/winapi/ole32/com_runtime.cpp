// The COM runtime stand-in: apartments per thread, class identifiers and ProgIDs read from the
// registry, and in-process servers loaded with dlopen and asked for their class objects.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/winapi/ole32/guid_text.h"
#include "platform/winapi/runtime_messages.h"
#include "tovarra/wintypes.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Apartments

thread_local int t_initCount = 0;
std::atomic<int> g_initThreads{0};

// The loader's reason for the calling thread's last library that did not load.
thread_local std::string t_lastLoadError;

void NoteLoad(void* handle) {
    if (handle != nullptr) {
        t_lastLoadError.clear();
        return;
    }
    const char* why = dlerror();
    t_lastLoadError = why != nullptr ? why : "unknown error";
}

// ---------------------------------------------------------------------------------------------
// Registry look-ups

// The default value (text) of HKEY_CLASSES_ROOT\path. ERROR_FILE_NOT_FOUND when absent.
LSTATUS ReadDefault(const std::string& path, std::string* out) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return status;
    DWORD type = 0, size = 0;
    status = RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) status = ERROR_FILE_NOT_FOUND;
    std::vector<char> data;
    while (status == ERROR_SUCCESS) {
        data.assign(size + 1, '\0');
        DWORD got = size;
        status = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &got);
        if (status == ERROR_MORE_DATA) {
            size = got;
            status = ERROR_SUCCESS;
            continue;
        }
        if (status == ERROR_SUCCESS) *out = std::string(data.data());
        break;
    }
    RegCloseKey(key);
    return status;
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

HRESULT ClsidOfProgId(const std::string& progId, CLSID* clsid) {
    // Follow CurVer to the current version when it names a ProgID with a class identifier.
    std::string current = progId;
    for (int hop = 0; hop < 8; ++hop) {
        std::string next;
        const LSTATUS status = ReadDefault(current + "\\CurVer", &next);
        if (status == ERROR_REGISTRY_CORRUPT) return HRESULT_FROM_WIN32(status);
        if (status != ERROR_SUCCESS || next.empty() || SameText(next, current)) break;
        std::string text;
        if (ReadDefault(next + "\\CLSID", &text) != ERROR_SUCCESS) break;
        current = next;
    }
    std::string text;
    const LSTATUS status = ReadDefault(current + "\\CLSID", &text);
    if (status == ERROR_REGISTRY_CORRUPT) return HRESULT_FROM_WIN32(status);
    if (status != ERROR_SUCCESS || !platform::ParseGuidText(text, clsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Loaded server libraries

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowFn = HRESULT (*)();

struct Library {
    std::string path;
    void* handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadNowFn canUnloadNow = nullptr;
    int busy = 0;  // calls into DllGetClassObject under way
};

std::mutex g_libraryMutex;
std::vector<Library>& Libraries() {
    static auto* libraries = new std::vector<Library>();
    return *libraries;
}

// Finds or loads the library and marks a call into it as under way.
HRESULT AcquireLibrary(const std::string& path, GetClassObjectFn* fn) {
    std::lock_guard<std::mutex> guard(g_libraryMutex);
    for (auto& library : Libraries()) {
        if (library.path == path) {
            ++library.busy;
            *fn = library.getClassObject;
            return S_OK;
        }
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    NoteLoad(handle);
    if (handle == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    Library library;
    library.path = path;
    library.handle = handle;
    library.getClassObject = getClassObject;
    library.canUnloadNow = reinterpret_cast<CanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    library.busy = 1;
    Libraries().push_back(library);
    *fn = getClassObject;
    return S_OK;
}

void ReleaseLibrary(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_libraryMutex);
    for (auto& library : Libraries())
        if (library.path == path) --library.busy;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// The Windows-named API

HRESULT CoInitializeEx(LPVOID, DWORD) {
    if (t_initCount++ > 0) return S_FALSE;
    g_initThreads.fetch_add(1);
    return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    if (t_initCount == 0) return;
    if (--t_initCount > 0) return;
    // The last apartment of the process is gone: unload what nobody uses any more.
    if (g_initThreads.fetch_sub(1) == 1) CoFreeUnusedLibraries();
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    const std::string text = platform::GuidText(rguid);
    if (lpsz == nullptr || cchMax < static_cast<int>(text.size()) + 1) return 0;
    for (size_t i = 0; i < text.size(); ++i) lpsz[i] = static_cast<OLECHAR>(text[i]);
    lpsz[text.size()] = 0;
    return static_cast<int>(text.size()) + 1;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (lpszProgID == nullptr || lpclsid == nullptr) return E_INVALIDARG;
    *lpclsid = GUID{};
    std::string progId;
    if (!platform::WideToNarrowExact(lpszProgID, &progId) || progId.empty() || progId.find('\\') != std::string::npos)
        return CO_E_CLASSSTRING;
    return ClsidOfProgId(progId, lpclsid);
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (pclsid == nullptr) return E_INVALIDARG;
    *pclsid = GUID{};
    if (lpsz == nullptr || lpsz[0] == 0) return S_OK;  // as on Windows: the null class identifier
    std::string text;
    if (!platform::WideToNarrowExact(lpsz, &text)) return CO_E_CLASSSTRING;
    if (text[0] == '{') return platform::ParseGuidText(text, pclsid) ? S_OK : CO_E_CLASSSTRING;
    return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT CoGetTreatAsClass(REFCLSID clsidOld, LPCLSID pClsidNew) {
    if (pClsidNew == nullptr) return E_INVALIDARG;
    CLSID current = clsidOld;
    std::vector<CLSID> seen{current};
    for (;;) {
        std::string text;
        const LSTATUS status = ReadDefault("CLSID\\" + platform::GuidText(current) + "\\TreatAs", &text);
        if (status == ERROR_REGISTRY_CORRUPT) {
            *pClsidNew = clsidOld;
            return HRESULT_FROM_WIN32(status);
        }
        CLSID next;
        if (status != ERROR_SUCCESS || !platform::ParseGuidText(text, &next)) break;
        for (const auto& s : seen) {
            // A cycle of TreatAs entries names no class that could be created.
            if (s == next) {
                *pClsidNew = clsidOld;
                return REGDB_E_CLASSNOTREG;
            }
        }
        seen.push_back(next);
        current = next;
    }
    *pClsidNew = current;
    return current == clsidOld ? S_FALSE : S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (t_initCount == 0) return CO_E_NOTINITIALIZED;
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    CLSID target;
    HRESULT hr = CoGetTreatAsClass(rclsid, &target);
    if (FAILED(hr)) return hr;
    std::string path;
    const LSTATUS status = ReadDefault("CLSID\\" + platform::GuidText(target) + "\\InprocServer32", &path);
    if (status == ERROR_REGISTRY_CORRUPT) return HRESULT_FROM_WIN32(status);
    if (status != ERROR_SUCCESS || path.empty()) return REGDB_E_CLASSNOTREG;
    // Registration records absolute paths only. Any other would be found relative to the host's
    // working directory or through the library search path, and whatever library is there would
    // run in the host: it is not loaded, and the answer is the one Windows gives for a server
    // library it cannot load, so hosts need no case of their own for it.
    if (path[0] != '/') {
        platform::RuntimeMessage("InprocServer32 of " + platform::GuidText(target) +
                                 " is not an absolute path, not loaded: " + path);
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    GetClassObjectFn getClassObject = nullptr;
    hr = AcquireLibrary(path, &getClassObject);
    if (FAILED(hr)) return hr;
    // Outside the table's lock: the server may itself create objects.
    hr = getClassObject(target, riid, ppv);
    ReleaseLibrary(path);
    return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr =
        CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<LPVOID*>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    std::lock_guard<std::mutex> guard(g_libraryMutex);
    auto& libraries = Libraries();
    for (auto it = libraries.begin(); it != libraries.end();) {
        // A library is asked only while no call into it is under way; DllCanUnloadNow only reads
        // its lock count, so asking it under the table's lock is safe.
        if (it->busy == 0 && it->canUnloadNow != nullptr && it->canUnloadNow() == S_OK) {
            dlclose(it->handle);
            it = libraries.erase(it);
        } else {
            ++it;
        }
    }
}

HRESULT TovarraRegisterServer(const char* modulePath, BOOL unregister) {
    if (modulePath == nullptr || modulePath[0] == '\0') return E_INVALIDARG;
    // A file named relative to the working directory is loaded by its full path, so the
    // registration records where it really is (a bare name is searched as dlopen does).
    std::string path = modulePath;
    struct stat st;
    if (stat(modulePath, &st) == 0) {
        if (char* full = realpath(modulePath, nullptr)) {
            path = full;
            free(full);
        }
        if (path.find('/') == std::string::npos) path = "./" + path;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    NoteLoad(handle);
    if (handle == nullptr) {
        platform::RuntimeMessage(std::string("cannot load ") + modulePath + ": " + t_lastLoadError);
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entry));
    if (fn == nullptr) {
        platform::RuntimeMessage(std::string(modulePath) + " has no entry point " + entry);
        dlclose(handle);
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    const LSTATUS begun = TovarraRegistryBeginUpdate();
    if (begun == ERROR_REGISTRY_CORRUPT) {
        dlclose(handle);
        return HRESULT_FROM_WIN32(begun);
    }
    const HRESULT hr = fn();
    // Unregistration keeps whatever it removed; a failed registration is undone as a whole.
    LSTATUS ended = ERROR_SUCCESS;
    if (begun == ERROR_SUCCESS) ended = TovarraRegistryEndUpdate(unregister || SUCCEEDED(hr) ? TRUE : FALSE);
    dlclose(handle);
    if (SUCCEEDED(hr) && ended != ERROR_SUCCESS) return HRESULT_FROM_WIN32(ended);
    return hr;
}

DWORD TovarraLastLoadError(char* buffer, DWORD size) {
    if (buffer != nullptr && size > 0) {
        const size_t n = t_lastLoadError.size() < size - 1 ? t_lastLoadError.size() : size - 1;
        std::memcpy(buffer, t_lastLoadError.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<DWORD>(t_lastLoadError.size());
}
