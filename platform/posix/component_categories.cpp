// Implemented categories on POSIX, written where the component-category manager writes them:
// HKCR\CLSID\{class}\Implemented Categories\{category}.
#include "platform/component_categories.h"

#include <string>

#include "platform/winapi/ole32/guid_text.h"

namespace platform {
namespace {

// Records a class's categories as registry keys, one per category; the key's existence is the
// whole record, as no value is written. Registering and unregistering build their paths from the
// same container path, so one finds what the other created. Registering stops at the first
// failure, while unregistering works through the whole list.
std::string ContainerPath(REFCLSID rclsid) { return "CLSID\\" + GuidText(rclsid) + "\\Implemented Categories"; }

}  // namespace

HRESULT RegisterClassImplCategories(REFCLSID rclsid, size_t count, const GUID* categories) {
    if (count > 0 && categories == nullptr) return E_POINTER;
    for (size_t i = 0; i < count; ++i) {
        HKEY key = nullptr;
        const std::string path = ContainerPath(rclsid) + "\\" + GuidText(categories[i]);
        const LSTATUS status = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               KEY_ALL_ACCESS, nullptr, &key, nullptr);
        // Keys made in earlier turns stay: if the third category fails, the first two remain
        // registered.
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        RegCloseKey(key);
    }
    return S_OK;
}

HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, size_t count, const GUID* categories) {
    if (count > 0 && categories == nullptr) return E_POINTER;
    const std::string container = ContainerPath(rclsid);
    HRESULT result = S_OK;
    for (size_t i = 0; i < count; ++i) {
        const LSTATUS status = RegDeleteTreeA(HKEY_CLASSES_ROOT, (container + "\\" + GuidText(categories[i])).c_str());
        // A category already absent counts as removed; the first other error is kept for the
        // caller.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && SUCCEEDED(result))
            result = HRESULT_FROM_WIN32(status);
    }
    // The container goes once it holds no category any more.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, container.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char name[256];
        DWORD size = sizeof name;
        // Only ERROR_NO_MORE_ITEMS at index 0 proves the container empty; any other answer keeps
        // it.
        const bool empty =
            RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
        RegCloseKey(key);
        if (empty) RegDeleteKeyA(HKEY_CLASSES_ROOT, container.c_str());
    }
    return result;
}

ChangedKey ImplementedCategoriesKey(REFCLSID rclsid) { return {HKEY_CLASSES_ROOT, ContainerPath(rclsid), true}; }

}  // namespace platform
