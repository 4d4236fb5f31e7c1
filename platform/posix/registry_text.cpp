// The registry with UTF-8 names and text on POSIX: the runtime's registry functions, whose
// narrow text is UTF-8 already.
#include "platform/registry_text.h"

namespace platform {

// Hands each call to the matching Reg...A function and returns its status. A key that creating or
// opening puts in *key stays open until the caller closes it, while ReadRegistryText opens and
// closes its own. An empty name becomes a null pointer, except when creating a key or deleting a
// tree, which pass the string as it is.
LSTATUS CreateRegistryKey(HKEY parent, const std::string& name, HKEY* key) {
    return RegCreateKeyExA(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key,
                           nullptr);
}

LSTATUS OpenRegistryKey(HKEY parent, const std::string& name, HKEY* key) {
    return RegOpenKeyExA(parent, name.empty() ? nullptr : name.c_str(), 0, KEY_ALL_ACCESS, key);
}

LSTATUS SetRegistryValue(HKEY key, const std::string& name, DWORD type, const std::string& data) {
    // A REG_SZ size counts the terminator, which c_str() supplies: "abc" goes in as 4 bytes. Other
    // types pass exactly data.size() bytes.
    const DWORD size = static_cast<DWORD>(data.size() + (type == REG_SZ ? 1 : 0));
    return RegSetValueExA(key, name.empty() ? nullptr : name.c_str(), 0, type,
                          reinterpret_cast<const BYTE*>(data.c_str()), size);
}

LSTATUS DeleteRegistryValue(HKEY key, const std::string& name) {
    return RegDeleteValueA(key, name.empty() ? nullptr : name.c_str());
}

LSTATUS DeleteRegistryTree(HKEY parent, const std::string& name) { return RegDeleteTreeA(parent, name.c_str()); }

LSTATUS ReadRegistryText(HKEY root, const std::string& path, const std::string& name, std::string* text) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExA(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return status;
    const char* valueName = name.empty() ? nullptr : name.c_str();
    DWORD type = 0, size = 0;
    // With no buffer this call only asks for the size, which the second call needs.
    status = RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size);
    std::string data(size, '\0');
    if (status == ERROR_SUCCESS && size > 0)
        status = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&data[0]), &size);
    // Closed before the checks below, so no early return leaves the key open.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ) return ERROR_INVALID_DATA;
    data.resize(size);
    // Drops at most one terminator: "abc" and its NUL, 4 bytes, come back as 3.
    if (!data.empty() && data.back() == '\0') data.pop_back();
    *text = data;
    return ERROR_SUCCESS;
}

// The runtime's registry has one view.
bool OtherViewHasClassesKey(const std::string&) { return false; }

}  // namespace platform
