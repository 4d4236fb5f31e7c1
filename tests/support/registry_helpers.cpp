/*
 * Reads, writes and lists registry keys through the ANSI Win32 calls. Each access opens its own
 * key and closes it before returning, so no handle outlives a call. Listing subkeys and listing
 * values share one loop, and the whole-tree listing recurses over the subkey form. A key that
 * cannot be opened reads as absent or empty, while a write creates it.
 */
#include "tests/support/registry_helpers.h"

bool KeyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Queries twice, first without a buffer to learn the size, then for the data. `out` is written
// only on success, and a type other than REG_SZ counts as failure.
bool ReadString(HKEY root, const std::string& path, const std::string& name, std::string* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    LSTATUS status = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
    std::string data(size, '\0');
    if (status == ERROR_SUCCESS)
        status = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&data[0]), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return false;
    // The stored size normally counts the terminator: "abc" arrives as 4 bytes and is cut to 3.
    if (!data.empty() && data.back() == '\0') data.pop_back();
    *out = data;
    return true;
}

LSTATUS WriteString(HKEY root, const std::string& path, const std::string& name, const std::string& value) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    // The size includes the terminating null, so even an empty value stores one byte.
    status = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return status;
}

namespace {
// The names of a key's subkeys or of its values, in their order.
std::vector<std::string> EnumNames(HKEY root, const std::string& path, bool values) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        char name[512];
        // Reset on every pass, because the call overwrites it with the returned name's length.
        DWORD size = sizeof name;
        const LSTATUS status = values ? RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr)
                                      : RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) break;
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
}
}  // namespace

std::vector<std::string> SubkeyNames(HKEY root, const std::string& path) { return EnumNames(root, path, false); }

std::vector<std::string> ValueNames(HKEY root, const std::string& path) { return EnumNames(root, path, true); }

namespace {
// Puts a parent before its children: A holding B, beside C, gives A, A\B, C.
void Collect(HKEY root, const std::string& path, std::vector<std::string>* out) {
    for (const auto& name : SubkeyNames(root, path)) {
        const std::string child = path.empty() ? name : path + "\\" + name;
        out->push_back(child);
        Collect(root, child, out);
    }
}
}  // namespace

std::vector<std::string> AllKeys(HKEY root) {
    std::vector<std::string> keys;
    Collect(root, "", &keys);
    return keys;
}
