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

// Hashing and comparing names without regard to ASCII case, for the indexes of names.
struct FoldedNameHash {
    size_t operator()(std::string_view name) const;
};
struct FoldedNameEqual {
    bool operator()(std::string_view a, std::string_view b) const;
};

// Named items (subkeys, values) in the order they were added, which is the order of enumeration
// and of the file, found by name through a hash index once there are more than a few of them:
// a key with many thousands costs no more to search than one with a handful.
template <typename T>
class NamedList {
public:
    const std::vector<std::unique_ptr<T>>& Items() const { return m_items; }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }

    // The item with this name, or null.
    T* Find(std::string_view name) const {
        if (m_index.empty()) {
            for (const auto& item : m_items)
                if (FoldedNameEqual()(item->name, name)) return item.get();
            return nullptr;
        }
        const auto found = m_index.find(name);
        return found == m_index.end() ? nullptr : found->second;
    }
    // Adds the item at the end; its name must not be taken yet, and never changes.
    T* Add(std::unique_ptr<T> item) {
        T* added = item.get();
        m_items.push_back(std::move(item));
        if (!m_index.empty()) {
            m_index.emplace(std::string_view(added->name), added);
        } else if (m_items.size() > kUnindexed) {
            for (const auto& each : m_items) m_index.emplace(std::string_view(each->name), each.get());
        }
        return added;
    }
    // False when there is no such item.
    bool Remove(std::string_view name) {
        const T* item = Find(name);
        if (item == nullptr) return false;
        // The index holds a view of the item's name: it leaves the index before the item goes.
        m_index.erase(item->name);
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (it->get() == item) {
                m_items.erase(it);
                break;
            }
        }
        return true;
    }
    void Clear() {
        m_index.clear();
        m_items.clear();
    }

private:
    // Up to this many items are searched one by one, which is quicker than hashing and saves an
    // index for each of the many keys with a value or two.
    static constexpr size_t kUnindexed = 8;

    std::vector<std::unique_ptr<T>> m_items;
    // Empty, or each item by its name (a view of the item's own name, which lives as long as it
    // does).
    std::unordered_map<std::string_view, T*, FoldedNameHash, FoldedNameEqual> m_index;
};

struct Key {
    std::string name;
    NamedList<Value> values;
    NamedList<Key> children;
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
// Adds a value of a name the key does not have yet, at the end.
Value* AddValue(Key& key, Value value);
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
