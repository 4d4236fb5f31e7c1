// Type-library registration on Win32, by the system's own type-library registration. The library
// is the module's TYPELIB 1 resource; a .tlb file of the module's base name beside it stands in
// when the module carries none.
#include "platform/type_library.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <cstdio>

#include "platform/text.h"
#include "platform/win32/wide_names.h"

namespace platform {
namespace {

// What registration needs of the module's path: the whole of it, and its folder.
struct ModulePaths {
    WideString module;
    size_t folderLength = 0;  // up to and with the last separator; 0 when there is none
};

ModulePaths PathsOf(const std::string& modulePath) {
    ModulePaths p;
    // Separators are looked for in UTF-16: in a double-byte code page a trail byte may be '\\'.
    p.module = WideName(modulePath);
    const size_t separator = p.module.find_last_of(L"\\/:");
    p.folderLength = separator == WideString::npos ? 0 : separator + 1;
    return p;
}

// The .tlb beside the module: its folder, its base name (up to the last dot), ".tlb".
WideString TlbBeside(const ModulePaths& p) {
    WideString name = p.module.substr(p.folderLength);
    const size_t dot = name.find_last_of(L'.');
    if (dot != WideString::npos) name.erase(dot);
    return p.module.substr(0, p.folderLength) + name + L".tlb";
}

std::string HexResult(HRESULT hr) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(hr));
    return buffer;
}

std::string GuidText(REFGUID guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    std::string out;
    for (const wchar_t* c = text; *c != 0; ++c) out += static_cast<char>(*c);  // a GUID's text is ASCII
    return out;
}

// Whether HKCR\TypeLib\{libid}\MAJOR.MINOR (hex) is there.
bool IsRegistered(REFGUID libid, WORD major, WORD minor) {
    std::string path = "TypeLib\\" + GuidText(libid);
    char version[16];
    std::snprintf(version, sizeof version, "\\%x.%x", major, minor);
    path += version;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

void Say(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
}

// Loads the library without registering it; *path is where it came from.
HRESULT LoadModuleLibrary(const ModulePaths& p, ITypeLib** library, WideString* path, std::string* error) {
    *library = nullptr;
    HRESULT hr = LoadTypeLibEx(p.module.c_str(), REGKIND_NONE, library);
    if (SUCCEEDED(hr)) {
        *path = p.module;
        return hr;
    }
    const WideString tlb = TlbBeside(p);
    const HRESULT fromFile = LoadTypeLibEx(tlb.c_str(), REGKIND_NONE, library);
    if (SUCCEEDED(fromFile)) {
        *path = tlb;
        return fromFile;
    }
    *library = nullptr;
    Say(error, "the module's type library cannot be loaded (" + HexResult(hr) + "), nor " + WideToNarrow(tlb.c_str()) +
                   " (" + HexResult(fromFile) + ")");
    return hr;
}

}  // namespace

HRESULT RegisterModuleTypeLib(const std::string& modulePath, std::string* error) {
    if (modulePath.empty()) {
        Say(error, "no module path");
        return E_INVALIDARG;
    }
    const ModulePaths paths = PathsOf(modulePath);
    ITypeLib* library = nullptr;
    WideString loadedFrom;
    HRESULT hr = LoadModuleLibrary(paths, &library, &loadedFrom, error);
    if (FAILED(hr)) return hr;
    const WideString helpDir = paths.module.substr(0, paths.folderLength);
    // RegisterTypeLib does not write through the strings; its declaration lacks the const.
    hr = RegisterTypeLib(library, const_cast<OLECHAR*>(loadedFrom.c_str()),
                         helpDir.empty() ? nullptr : const_cast<OLECHAR*>(helpDir.c_str()));
    library->Release();
    if (FAILED(hr)) Say(error, "the type library cannot be registered (" + HexResult(hr) + ")");
    return hr;
}

HRESULT ModuleTypeLibKeys(const std::string& modulePath, std::vector<ChangedKey>* keys, std::string* error) {
    if (modulePath.empty()) {
        Say(error, "no module path");
        return E_INVALIDARG;
    }
    ITypeLib* library = nullptr;
    WideString loadedFrom;
    HRESULT hr = LoadModuleLibrary(PathsOf(modulePath), &library, &loadedFrom, error);
    if (FAILED(hr)) return hr;
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) {
        library->Release();
        Say(error, "the type library does not describe itself (" + HexResult(hr) + ")");
        return hr;
    }
    keys->push_back({HKEY_CLASSES_ROOT, "TypeLib", false});
    keys->push_back({HKEY_CLASSES_ROOT, "TypeLib\\" + GuidText(attributes->guid), true});
    library->ReleaseTLibAttr(attributes);
    // Every interface, whether or not this system's registration enters it.
    keys->push_back({HKEY_CLASSES_ROOT, "Interface", false});
    const UINT count = library->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        TYPEKIND kind = TKIND_MAX;
        if (FAILED(library->GetTypeInfoType(i, &kind)) || (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH)) continue;
        ITypeInfo* info = nullptr;
        if (FAILED(library->GetTypeInfo(i, &info))) continue;
        TYPEATTR* type = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&type))) {
            keys->push_back({HKEY_CLASSES_ROOT, "Interface\\" + GuidText(type->guid), true});
            info->ReleaseTypeAttr(type);
        }
        info->Release();
    }
    library->Release();
    return S_OK;
}

HRESULT UnRegisterModuleTypeLib(const std::string& modulePath, std::string* error) {
    if (modulePath.empty()) {
        Say(error, "no module path");
        return E_INVALIDARG;
    }
    const ModulePaths paths = PathsOf(modulePath);
    ITypeLib* library = nullptr;
    WideString loadedFrom;
    HRESULT hr = LoadModuleLibrary(paths, &library, &loadedFrom, error);
    if (FAILED(hr)) return hr;
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) {
        library->Release();
        Say(error, "the type library does not describe itself (" + HexResult(hr) + ")");
        return hr;
    }
    const GUID libid = attributes->guid;
    const WORD major = attributes->wMajorVerNum;
    const WORD minor = attributes->wMinorVerNum;
    const LCID lcid = attributes->lcid;
    const SYSKIND syskind = attributes->syskind;
    library->ReleaseTLibAttr(attributes);
    library->Release();
    // Not registered (any more): done already.
    if (!IsRegistered(libid, major, minor)) return S_OK;

    // Looked up when needed: the oldest oleaut32 versions lack it.
    using UnRegisterFunction = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);
    HMODULE oleaut = LoadLibraryA("oleaut32.dll");
    if (oleaut == nullptr) {
        hr = HRESULT_FROM_WIN32(GetLastError());
        Say(error, "oleaut32.dll cannot be loaded (" + HexResult(hr) + ")");
        return hr;
    }
    auto unregister =
        reinterpret_cast<UnRegisterFunction>(reinterpret_cast<void (*)()>(GetProcAddress(oleaut, "UnRegisterTypeLib")));
    if (unregister == nullptr) {
        hr = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        Say(error, "this system cannot unregister type libraries");
    } else {
        hr = unregister(libid, major, minor, lcid, syskind);
        if (FAILED(hr)) Say(error, "the type library cannot be unregistered (" + HexResult(hr) + ")");
    }
    FreeLibrary(oleaut);
    return hr;
}

}  // namespace platform
