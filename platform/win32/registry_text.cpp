// The registry with UTF-8 names and text on Windows: every name and text is converted to UTF-16
// and goes through the wide functions. A name that is not UTF-8 names no key (ERROR_INVALID_NAME)
// and text that is not UTF-8 is refused (ERROR_NO_UNICODE_TRANSLATION): a stand-in would write
// something else.
#include "platform/registry_text.h"

#include <windows.h>

#include <climits>
#include <vector>

#include "platform/win32/wide_names.h"

namespace platform {
namespace {

// The UTF-16 form of a name; false when it has none (an empty name has the empty one).
bool WideOf(const std::string& name, std::wstring* out) {
    *out = WideName(name);
    return out->empty() == name.empty();
}

}  // namespace

LSTATUS CreateRegistryKey(HKEY parent, const std::string& name, HKEY* key) {
    std::wstring wide;
    if (!WideOf(name, &wide)) return ERROR_INVALID_NAME;
    return RegCreateKeyExW(parent, wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key,
                           nullptr);
}

LSTATUS OpenRegistryKey(HKEY parent, const std::string& name, HKEY* key) {
    std::wstring wide;
    if (!WideOf(name, &wide)) return ERROR_INVALID_NAME;
    return RegOpenKeyExW(parent, wide.empty() ? nullptr : wide.c_str(), 0, KEY_ALL_ACCESS, key);
}

LSTATUS SetRegistryValue(HKEY key, const std::string& name, DWORD type, const std::string& data) {
    std::wstring wideName;
    if (!WideOf(name, &wideName)) return ERROR_INVALID_NAME;
    const wchar_t* valueName = wideName.empty() ? nullptr : wideName.c_str();
    if (type != REG_SZ) {
        if (data.size() > static_cast<size_t>(INT_MAX)) return ERROR_INVALID_PARAMETER;
        return RegSetValueExW(key, valueName, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size()));
    }
    std::wstring text;
    if (!WideOf(data, &text)) return ERROR_NO_UNICODE_TRANSLATION;
    if (text.size() >= static_cast<size_t>(INT_MAX / sizeof(wchar_t))) return ERROR_INVALID_PARAMETER;
    return RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

LSTATUS DeleteRegistryValue(HKEY key, const std::string& name) {
    std::wstring wide;
    if (!WideOf(name, &wide)) return ERROR_INVALID_NAME;
    return RegDeleteValueW(key, wide.empty() ? nullptr : wide.c_str());
}

LSTATUS DeleteRegistryTree(HKEY parent, const std::string& name) {
    std::wstring wide;
    if (!WideOf(name, &wide)) return ERROR_INVALID_NAME;
    return RegDeleteTreeW(parent, wide.c_str());
}

LSTATUS ReadRegistryText(HKEY root, const std::string& path, const std::string& name, std::string* text) {
    std::wstring widePath, wideName;
    if (!WideOf(path, &widePath) || !WideOf(name, &wideName)) return ERROR_INVALID_NAME;
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(root, widePath.empty() ? nullptr : widePath.c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return status;
    const wchar_t* valueName = wideName.empty() ? nullptr : wideName.c_str();
    DWORD type = 0, size = 0;
    status = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
    // A value may grow between the two calls: read until it fits.
    std::vector<wchar_t> data;
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        data.assign(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
        if (status == ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ) return ERROR_INVALID_DATA;
    size_t length = size / sizeof(wchar_t);
    while (length > 0 && data[length - 1] == L'\0') --length;
    return Utf8Name(data.data(), length, text) ? ERROR_SUCCESS : ERROR_NO_UNICODE_TRANSLATION;
}

bool OtherViewHasClassesKey(const std::string& path) {
    // The other view: the 64-bit one for a 32-bit process on 64-bit Windows, the 32-bit one for a
    // 64-bit process. A 32-bit process on 32-bit Windows has none.
    REGSAM other = KEY_WOW64_32KEY;
#ifndef _WIN64
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return false;
    other = KEY_WOW64_64KEY;
#endif
    std::wstring wide;
    if (!WideOf("Software\\Classes\\" + path, &wide)) return false;
    // The classes a user registered for itself, then those of the machine, as HKEY_CLASSES_ROOT
    // merges them.
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, wide.c_str(), 0, KEY_READ | other, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            return true;
        }
    }
    return false;
}

}  // namespace platform
