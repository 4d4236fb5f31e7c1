// The registry's tree in memory: keys with default and named values under the five standard
// roots, names compared without regard to ASCII case, and the limits of the Windows registry.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovarra/wintypes.h"

namespace platform {
namespace registry {

struct Value {
    std::string name;  // empty: the default value
    DWORD type = REG_SZ;
    std::string data;  // REG_SZ and friends: the text without a terminator; REG_DWORD: 4 bytes
};

// Hashing and comparing names without regard to ASCII case, for the index of subkeys.
struct FoldedNameHash {
    size_t operator()(std::string_view name) const;
};
struct FoldedNameEqual {
    bool operator()(std::string_view a, std::string_view b) const;
};

struct Key {
    std::string name;  // set when the key is added, never changed
    std::vector<Value> values;

    // The subkeys in the order they were added: the order of enumeration and of the file.
    const std::vector<std::unique_ptr<Key>>& Children() const { return m_children; }
    // The subkey with this name, found through the index, or null.
    Key* FindChild(std::string_view name) const;
    // Adds a subkey at the end; the name must not be taken yet.
    Key* AddChild(const std::string& name);
    // Removes the subkey with everything below it; false when there is no such subkey.
    bool RemoveChild(std::string_view name);
    void RemoveChildren();

private:
    std::vector<std::unique_ptr<Key>> m_children;
    // Each subkey by its name (a view of the subkey's own name, which lives as long as it does).
    std::unordered_map<std::string_view, Key*, FoldedNameHash, FoldedNameEqual> m_index;
};

// The limits of the Windows registry: key names of up to 255 characters, keys nested up to 512
// levels below a root. They also bound the recursion over the tree.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxDepth = 512;

// The roots by index: HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
// HKEY_CURRENT_CONFIG.
constexpr int kRootCount = 5;
extern const char* const kRootNames[kRootCount];

struct Tree {
    Key roots[kRootCount];
};

// The names of the keys from a root down to a key.
using Path = std::vector<std::string>;

// Key and value names compare without regard to ASCII case, as on Windows.
bool SameName(const std::string& a, const std::string& b);

// The index of the root with this name, or -1.
int RootIndex(const std::string& name);

// Text-like types keep their bytes without the terminating NUL (written back the same way).
bool IsTextType(DWORD type);

Value* FindValue(Key& key, const std::string& name);
// False when the key has no such value.
bool RemoveValue(Key& key, const std::string& name);
// Removes the child key with everything below it; false when there is no such child.
bool RemoveChild(Key& key, const std::string& name);

// The key at root\path, or null.
Key* Find(Tree& tree, int root, const Path& path);
// The key at root\path, created with every missing key above it (*created tells whether any was).
Key* Create(Tree& tree, int root, const Path& path, bool* created);

}  // namespace registry
}  // namespace platform
