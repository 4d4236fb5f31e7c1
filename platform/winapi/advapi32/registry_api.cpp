// The registry stand-in's exported API under the Windows names (RegCreateKeyExA and the rest)
// and its own TovarraRegistry* calls: argument checks, then one query or change of the tree.
#include <cstring>
#include <string>

#include "platform/winapi/advapi32/registry_access.h"
#include "platform/winapi/advapi32/registry_batch.h"
#include "platform/winapi/advapi32/registry_damage.h"
#include "platform/winapi/advapi32/registry_handles.h"
#include "platform/winapi/advapi32/registry_store.h"
#include "platform/winapi/advapi32/registry_tree.h"
#include "tovarra/wintypes.h"

using namespace platform::registry;

namespace {

// A key name as a caller gives it: 1 to 255 characters, no control characters.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaxKeyName) return false;
    // The cast matters where char is signed: bytes from 0x80 up would count as negative and be
    // refused, so names with UTF-8 letters would fail.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// Appends the backslash-separated parts of sub to path; empty parts are skipped.
bool AppendSubKey(Path* path, LPCSTR sub) {
    // A null subkey adds nothing, so the path stays that of the handle's own key.
    if (sub == nullptr) return true;
    std::string text(sub);
    size_t start = 0;
    // The bound is inclusive so that the part after the last separator is taken too. For A\B (size
    // 3) the parts start at 0 and 2, then start becomes 4 and the loop ends; a trailing separator
    // only yields one more empty part.
    while (start <= text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            // The depth counts the parts that came with the handle as well as those of sub. On
            // failure path may already hold some of the new parts, so callers return without using
            // it.
            if (!ValidName(part) || path->size() >= kMaxDepth) return false;
            path->push_back(part);
        }
        start = end + 1;
    }
    return true;
}

// Null and "" both name the key's default value; a std::string must not be built from a null
// pointer.
std::string ValueName(LPCSTR name) { return name == nullptr ? std::string() : std::string(name); }

}  // namespace

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM, void*, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    // The first base parts come from the handle, the rest from lpSubKey.
    const size_t base = path.size();
    if (!AppendSubKey(&path, lpSubKey)) return ERROR_INVALID_NAME;
    bool created = false;
    const LSTATUS status = Modify([&](Tree& tree, bool* changed) -> LSTATUS {
        // The handle holds only a path, so its key may have been deleted since it was opened. With
        // a handle on A\B and subkey C, this looks up A\B before A\B\C is created, so a deleted
        // parent is reported instead of being built again.
        if (Find(tree, root, Path(path.begin(), path.begin() + static_cast<long>(base))) == nullptr)
            return ERROR_KEY_DELETED;
        // When the key already exists, created stays false and Modify saves nothing.
        Create(tree, root, path, &created);
        *changed = created;
        return ERROR_SUCCESS;
    });
    // The handle is made only after Modify succeeded, so a failed load or save leaves *phkResult
    // null.
    if (status != ERROR_SUCCESS) return status;
    *phkResult = NewHandle(root, path);
    if (*phkResult == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    if (lpdwDisposition != nullptr) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    // A name that could not be created cannot exist either, so it is reported as not found, where
    // RegCreateKeyExA reports a bad name.
    if (!AppendSubKey(&path, lpSubKey)) return ERROR_FILE_NOT_FOUND;
    // Only existence is checked. The handle keeps root and path, not the Key found here, and later
    // calls look the path up again in the tree of their time.
    const LSTATUS status =
        Query([&](Tree& tree) -> LSTATUS { return Find(tree, root, path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
    if (status != ERROR_SUCCESS) return status;
    *phkResult = NewHandle(root, path);
    return *phkResult == nullptr ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) { return ReleaseHandle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    // Null data with a zero size is accepted and stores an empty value.
    if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
    Value value;
    value.name = ValueName(lpValueName);
    // Unlike a key name, a value name may be empty (the default value) and may contain
    // backslashes.
    for (char c : value.name)
        if (static_cast<unsigned char>(c) < 0x20) return ERROR_INVALID_NAME;
    value.type = dwType;
    if (cbData != 0) value.data.assign(reinterpret_cast<const char*>(lpData), cbData);
    if (IsTextType(dwType)) {
        // The stored text ends at its terminator (REG_MULTI_SZ at its final double NUL).
        if (dwType == REG_MULTI_SZ) {
            while (!value.data.empty() && value.data.back() == '\0') value.data.pop_back();
            // The bytes a,0,b,0,0 are cut to a,0,b and stored as a,0,b,0; CopyValueOut adds the
            // last NUL, so five bytes are read back. An empty list is stored as no bytes and reads
            // back as one NUL.
            if (!value.data.empty()) value.data.push_back('\0');
        } else {
            // Anything after the first NUL is dropped. Text given without a terminator is kept
            // whole and reads back one byte longer.
            const size_t nul = value.data.find('\0');
            if (nul != std::string::npos) value.data.resize(nul);
        }
    } else if (dwType == REG_DWORD && cbData != 4) {
        return ERROR_INVALID_PARAMETER;
    }
    return Modify([&](Tree& tree, bool* changed) -> LSTATUS {
        Key* key = Find(tree, root, path);
        if (key == nullptr) return ERROR_KEY_DELETED;
        Value* existing = FindValue(*key, value.name);
        // Writing the same value again leaves *changed false, so the file is not saved. The data
        // compared is already trimmed, so text given with or without its terminator counts as
        // equal.
        if (existing != nullptr && existing->type == value.type && existing->data == value.data) return ERROR_SUCCESS;
        if (existing != nullptr) {
            existing->type = value.type;
            existing->data = value.data;
        } else {
            AddValue(*key, value);
        }
        *changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

// Shared by the query and enumeration calls. The type is written first, so the caller gets it even
// when the buffer turns out too small.
LSTATUS CopyValueOut(const Value& value, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpType != nullptr) *lpType = value.type;
    // The terminator goes on a copy, because the tree may be the kept one and a query must not
    // alter it.
    std::string bytes = value.data;
    if (IsTextType(value.type)) bytes.push_back('\0');
    // Without a size pointer a call can only ask for the type or for existence; a buffer of
    // unknown size is refused.
    if (lpcbData == nullptr) return lpData == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const DWORD size = static_cast<DWORD>(bytes.size());
    if (lpData == nullptr) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // Nothing is copied in part: for the text abc and a 3-byte buffer, the caller gets
    // ERROR_MORE_DATA and the size 4.
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpData, bytes.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    const std::string name = ValueName(lpValueName);
    return Query([&](Tree& tree) -> LSTATUS {
        Key* key = Find(tree, root, path);
        if (key == nullptr) return ERROR_KEY_DELETED;
        Value* value = FindValue(*key, name);
        if (value == nullptr) return ERROR_FILE_NOT_FOUND;
        // The copy is made inside the callback because value points into the tree, which outside a
        // batch is locked only while Query runs.
        return CopyValueOut(*value, lpType, lpData, lpcbData);
    });
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    const std::string name = ValueName(lpValueName);
    return Modify([&](Tree& tree, bool* changed) -> LSTATUS {
        Key* key = Find(tree, root, path);
        if (key == nullptr) return ERROR_KEY_DELETED;
        // A missing value returns with *changed still false, so nothing is saved.
        if (!RemoveValue(*key, name)) return ERROR_FILE_NOT_FOUND;
        *changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

LSTATUS DeleteKey(HKEY hKey, LPCSTR lpSubKey, bool tree) {
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    const size_t base = path.size();
    if (!AppendSubKey(&path, lpSubKey)) return ERROR_FILE_NOT_FOUND;
    // A subkey given but naming nothing ("" or only separators) is refused: taken as the key
    // itself it would empty or delete far more than the caller named. Only a null subkey of
    // RegDeleteTree means the key itself.
    if (path.size() == base && (lpSubKey != nullptr || !tree)) return ERROR_INVALID_PARAMETER;
    return Modify([&](Tree& t, bool* changed) -> LSTATUS {
        Key* key = Find(t, root, path);
        if (key == nullptr) return ERROR_FILE_NOT_FOUND;
        if (path.size() == base) {
            // RegDeleteTree without a subkey empties the key itself (a root cannot go).
            *changed = !key->children.empty() || !key->values.empty();
            key->children.Clear();
            key->values.Clear();
            return ERROR_SUCCESS;
        }
        // Checked before anything is removed, so a refused delete leaves the tree as it was.
        if (!tree && !key->children.empty()) return ERROR_ACCESS_DENIED;
        // The path is longer than base here, so it has a last part to drop: for A\B\C the parent
        // is A\B and the child removed is C.
        Key* parent = Find(t, root, Path(path.begin(), path.end() - 1));
        RemoveChild(*parent, path.back());
        *changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    // Checked before the handle, so a null subkey gives this error even with an invalid handle.
    if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, lpSubKey, false);
}

LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, true); }

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    return Query([&](Tree& tree) -> LSTATUS {
        Key* key = Find(tree, root, path);
        if (key == nullptr) return ERROR_KEY_DELETED;
        // The index counts the children as they stand at this call, so adding or deleting keys
        // between calls can shift what an index names.
        if (dwIndex >= key->children.size()) return ERROR_NO_MORE_ITEMS;
        const std::string& name = key->children.Items()[dwIndex]->name;
        // The count passed in includes the terminator, the one passed back does not: a name of 4
        // characters needs 5 and returns 4. When the room is too small the count is left
        // unchanged.
        if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
        std::memcpy(lpName, name.c_str(), name.size() + 1);
        *lpcchName = static_cast<DWORD>(name.size());
        // RegCreateKeyExA ignores the class it is given, so an empty one is reported.
        if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
            lpClass[0] = '\0';
            *lpcchClass = 0;
        }
        if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
    if (lpValueName == nullptr || lpcchValueName == nullptr) return ERROR_INVALID_PARAMETER;
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    return Query([&](Tree& tree) -> LSTATUS {
        Key* key = Find(tree, root, path);
        if (key == nullptr) return ERROR_KEY_DELETED;
        if (dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
        const Value& value = *key->values.Items()[dwIndex];
        if (value.name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
        std::memcpy(lpValueName, value.name.c_str(), value.name.size() + 1);
        *lpcchValueName = static_cast<DWORD>(value.name.size());
        // The name and its count are already written if this returns ERROR_MORE_DATA. Before a
        // retry at the same index the caller must set the name count again, since it now holds the
        // length without the terminator.
        return CopyValueOut(value, lpType, lpData, lpcbData);
    });
}

DWORD TovarraRegistryPath(char* buffer, DWORD size) {
    const std::string file = RegistryFile();
    if (buffer != nullptr && size > 0) {
        // A path of 10 characters and a size of 8 copy 7 characters and a NUL, and the call still
        // returns 10. A caller can thus ask with a null buffer first and allocate one more than
        // the result.
        const size_t n = file.size() < size - 1 ? file.size() : size - 1;
        std::memcpy(buffer, file.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<DWORD>(file.size());
}

// Truncates and returns the full length as TovarraRegistryPath does; 0 means no damage was met.
// The text stays after the file reads well again, until other damage replaces it.
DWORD TovarraRegistryDamage(char* buffer, DWORD size) {
    const std::string damage = LastDamage();
    if (buffer != nullptr && size > 0) {
        const size_t n = damage.size() < size - 1 ? damage.size() : size - 1;
        std::memcpy(buffer, damage.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<DWORD>(damage.size());
}

// Until the matching end, this thread's calls on the same file work on the batch's tree in memory,
// and the file's lock stays held. Each successful begin needs one end on the same thread.
LSTATUS TovarraRegistryBeginUpdate() { return BeginBatch(); }

// Only the outermost end looks at commit: an inner end with FALSE undoes nothing, and an outermost
// FALSE drops the changes of all levels.
LSTATUS TovarraRegistryEndUpdate(BOOL commit) { return EndBatch(commit != FALSE); }
