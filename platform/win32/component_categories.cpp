// Implemented categories on Win32, through the system's component-category manager.
#include "platform/component_categories.h"

#include <windows.h>

#include <comcat.h>
#include <objbase.h>

#include <string>

namespace platform {
namespace {

// COM for the length of one call, on a thread that may not have it yet (regsvr32's has).
class ComScope {
public:
    ComScope() : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        // S_FALSE (already initialised the same way) is counted too; RPC_E_CHANGED_MODE is not.
        if (SUCCEEDED(m_result)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT m_result;
};

template <typename Call>
HRESULT WithCategoryManager(Call call) {
    ComScope com;
    ICatRegister* manager = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                                  reinterpret_cast<void**>(&manager));
    if (FAILED(hr)) return hr;
    hr = call(manager);
    manager->Release();
    return hr;
}

// HKCR\CLSID\{class}\Implemented Categories, where the manager records the categories.
std::string ContainerPath(REFCLSID rclsid) {
    wchar_t text[40] = {};
    StringFromGUID2(rclsid, text, 40);
    std::string path = "CLSID\\";
    for (const wchar_t* c = text; *c != 0; ++c) path += static_cast<char>(*c);  // a GUID's text is ASCII
    return path + "\\Implemented Categories";
}

// Whether the key exists, and (in *empty) whether it has no subkeys.
bool KeyExists(const std::string& path, bool* empty) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD subkeys = 0;
    *empty = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr) == ERROR_SUCCESS &&
             subkeys == 0;
    RegCloseKey(key);
    return true;
}

}  // namespace

HRESULT RegisterClassImplCategories(REFCLSID rclsid, size_t count, const GUID* categories) {
    if (count > 0 && categories == nullptr) return E_POINTER;
    if (count == 0) return S_OK;
    if (count > MAXDWORD) return E_INVALIDARG;
    const CLSID clsid = rclsid;
    return WithCategoryManager([&](ICatRegister* manager) {
        // The manager only reads the list; its declaration lacks the const.
        return manager->RegisterClassImplCategories(clsid, static_cast<ULONG>(count), const_cast<CATID*>(categories));
    });
}

HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, size_t count, const GUID* categories) {
    if (count > 0 && categories == nullptr) return E_POINTER;
    if (count == 0) return S_OK;
    if (count > MAXDWORD) return E_INVALIDARG;
    // Nothing recorded, nothing to remove (the manager would call that a failure).
    const std::string container = ContainerPath(rclsid);
    bool empty = false;
    if (!KeyExists(container, &empty)) return S_OK;
    const CLSID clsid = rclsid;
    const HRESULT hr = WithCategoryManager([&](ICatRegister* manager) {
        return manager->UnRegisterClassImplCategories(clsid, static_cast<ULONG>(count), const_cast<CATID*>(categories));
    });
    // The manager leaves the container behind; it goes once it holds no category any more.
    if (KeyExists(container, &empty) && empty) RegDeleteKeyA(HKEY_CLASSES_ROOT, container.c_str());
    return hr;
}

ChangedKey ImplementedCategoriesKey(REFCLSID rclsid) { return {HKEY_CLASSES_ROOT, ContainerPath(rclsid), true}; }

}  // namespace platform
