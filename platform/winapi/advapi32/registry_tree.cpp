// The registry's tree in memory: finding, creating and removing keys and values by name.
#include "platform/winapi/advapi32/registry_tree.h"

#include <cstdint>
#include <utility>

namespace platform {
namespace registry {

const char* const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                            "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

}  // namespace

size_t FoldedNameHash::operator()(std::string_view name) const {
    // FNV-1a over the lower-cased bytes.
    uint64_t hash = 14695981039346656037ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(Lower(c));
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

bool FoldedNameEqual::operator()(std::string_view a, std::string_view b) const { return SameFolded(a, b); }

bool SameName(const std::string& a, const std::string& b) { return SameFolded(a, b); }

int RootIndex(const std::string& name) {
    for (int i = 0; i < kRootCount; ++i)
        if (SameName(name, kRootNames[i])) return i;
    return -1;
}

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

Value* FindValue(Key& key, const std::string& name) { return key.values.Find(name); }

Value* AddValue(Key& key, Value value) { return key.values.Add(std::make_unique<Value>(std::move(value))); }

bool RemoveValue(Key& key, const std::string& name) { return key.values.Remove(name); }

bool RemoveChild(Key& key, const std::string& name) { return key.children.Remove(name); }

Key* Find(Tree& tree, int root, const Path& path) {
    Key* key = &tree.roots[root];
    for (const auto& part : path) {
        key = key->children.Find(part);
        if (key == nullptr) return nullptr;
    }
    return key;
}

Key* Create(Tree& tree, int root, const Path& path, bool* created) {
    Key* key = &tree.roots[root];
    *created = false;
    for (const auto& part : path) {
        Key* child = key->children.Find(part);
        if (child == nullptr) {
            auto added = std::make_unique<Key>();
            added->name = part;
            child = key->children.Add(std::move(added));
            *created = true;
        }
        key = child;
    }
    return key;
}

}  // namespace registry
}  // namespace platform
