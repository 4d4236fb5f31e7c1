// Type-library registration on POSIX. The module carries its interface description as the
// TYPELIB 1 resource; registering it writes what the system's type-library registration writes:
//   HKCR\TypeLib\{LIBID}\MAJOR.MINOR = help string, with LCID\win32 = the path (LCID in hex), FLAGS and HELPDIR,
//   HKCR\Interface\{IID} = the interface's name, with TypeLib = {LIBID} (and Version).
#include "platform/type_library.h"

#include <cstdio>

#include "platform/resources.h"
#include "platform/winapi/ole32/guid_text.h"
#include "platform/winapi/oleaut32/idl_reader.h"

namespace platform {
namespace {

// Registering and unregistering both start here, so they derive their key names from the same
// description. The error text is optional and is written only on failure.
HRESULT LoadLibraryDescription(IdlLibrary* library, std::string* error) {
    std::string text, why;
    if (!LoadResourceData(kTypeLibraryResourceType, kTypeLibraryResourceId, &text)) {
        if (error != nullptr) *error = "the module has no type library";
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    if (!ReadIdl(text, library, &why)) {
        if (error != nullptr) *error = "type library description, " + why;
        return E_UNEXPECTED;
    }
    return S_OK;
}

// Lower-case hexadecimal without prefix or padding, as the registry keys need it: 1033 becomes
// "409", and version 1.10 becomes "1.a".
std::string Hex(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

std::string VersionText(const IdlLibrary& library) {
    return Hex(library.majorVersion) + "." + Hex(library.minorVersion);
}

// Creates HKCR\path and sets its default value (and one named value when name is given).
HRESULT SetKey(const std::string& path, const std::string& value, const char* name = nullptr,
               const std::string& named = std::string()) {
    HKEY key = nullptr;
    // Creates missing parent keys as well and opens a key that already exists, so registering
    // again overwrites the old values.
    LSTATUS status = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    // The null name addresses the key's default value; the size counts the terminating NUL.
    status = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
    if (status == ERROR_SUCCESS && name != nullptr)
        status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(named.c_str()),
                                static_cast<DWORD>(named.size() + 1));
    RegCloseKey(key);
    // ERROR_SUCCESS maps to S_OK, so this one return serves both outcomes.
    return HRESULT_FROM_WIN32(status);
}

// Returns an empty string when the key or value is absent, is not a REG_SZ or does not fit in 255
// bytes.
std::string ReadDefault(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::string();
    char buffer[256] = {};
    // The last byte is held back and stays zero, so the buffer is terminated even if the stored
    // string is not.
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::string(buffer) : std::string();
}

bool HasSubkeys(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char name[256];
    DWORD size = sizeof name;
    // Only ERROR_NO_MORE_ITEMS proves the key has no subkeys. Any other result, even an error,
    // counts as having some, so a doubtful case keeps the key from being deleted.
    const bool any = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS;
    RegCloseKey(key);
    return any;
}

}  // namespace

// Stops at the first write that fails. The keys written before it stay, and a later successful
// call overwrites them.
HRESULT RegisterModuleTypeLib(const std::string& modulePath, std::string* error) {
    IdlLibrary library;
    HRESULT hr = LoadLibraryDescription(&library, error);
    if (FAILED(hr)) return hr;
    const std::string libid = GuidText(library.libid);
    const std::string base = "TypeLib\\" + libid + "\\" + VersionText(library);
    // The help directory is the module's own, with its separator kept: /opt/app/mod.so gives
    // /opt/app/. A path without a separator gives an empty one.
    const size_t separator = modulePath.find_last_of("\\/:");
    const std::string helpDir = separator == std::string::npos ? std::string() : modulePath.substr(0, separator + 1);
    const std::string title = library.helpString.empty() ? library.name : library.helpString;
    if (FAILED(hr = SetKey(base, title))) return hr;
    if (FAILED(hr = SetKey(base + "\\" + Hex(library.lcid) + "\\win32", modulePath))) return hr;
    if (FAILED(hr = SetKey(base + "\\FLAGS", "0"))) return hr;
    if (FAILED(hr = SetKey(base + "\\HELPDIR", helpDir))) return hr;
    for (const auto& itf : library.interfaces) {
        const std::string path = "Interface\\" + GuidText(itf.iid);
        if (FAILED(hr = SetKey(path, itf.name))) return hr;
        if (FAILED(hr = SetKey(path + "\\TypeLib", libid, "Version", VersionText(library)))) return hr;
    }
    return S_OK;
}

HRESULT ModuleTypeLibKeys(const std::string&, std::vector<ChangedKey>* keys, std::string* error) {
    IdlLibrary library;
    const HRESULT hr = LoadLibraryDescription(&library, error);
    if (FAILED(hr)) return hr;
    keys->push_back({HKEY_CLASSES_ROOT, "TypeLib", false});
    keys->push_back({HKEY_CLASSES_ROOT, "TypeLib\\" + GuidText(library.libid), true});
    keys->push_back({HKEY_CLASSES_ROOT, "Interface", false});
    for (const auto& itf : library.interfaces)
        keys->push_back({HKEY_CLASSES_ROOT, "Interface\\" + GuidText(itf.iid), true});
    return S_OK;
}

// The path is not used, because the keys are found from the LIBID, the version and the interface
// ids in the module's description.
HRESULT UnRegisterModuleTypeLib(const std::string&, std::string* error) {
    IdlLibrary library;
    HRESULT hr = LoadLibraryDescription(&library, error);
    if (FAILED(hr)) return hr;
    const std::string libid = GuidText(library.libid);
    const std::string top = "TypeLib\\" + libid;
    // Only this version's branch is deleted, and its status alone decides the result; the clean-up
    // below does not change it.
    const LSTATUS status = RegDeleteTreeA(HKEY_CLASSES_ROOT, (top + "\\" + VersionText(library)).c_str());
    // Other registered versions live under the same LIBID, so the parent goes only once none is
    // left.
    if (!HasSubkeys(top)) RegDeleteTreeA(HKEY_CLASSES_ROOT, top.c_str());
    // An interface entry goes only when it still names this type library.
    for (const auto& itf : library.interfaces) {
        const std::string path = "Interface\\" + GuidText(itf.iid);
        GUID named{};
        // Compares parsed GUIDs and not their text, so a difference in letter case does not
        // matter. An interface that another library has since claimed is left alone.
        if (ParseGuidText(ReadDefault(path + "\\TypeLib"), &named) && named == library.libid)
            RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
    }
    // A version that was not registered counts as success, so unregistering twice is no error.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}

}  // namespace platform
