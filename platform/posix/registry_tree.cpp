// The registry's tree in memory: finding, creating and removing keys and values by name.
#include "platform/posix/registry_tree.h"

namespace platform {
namespace registry {

const char* const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                            "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

Key* FindChild(Key& key, const std::string& name) {
    for (auto& child : key.children)
        if (SameName(child->name, name)) return child.get();
    return nullptr;
}

Key* AddChild(Key& key, const std::string& name) {
    key.children.push_back(std::make_unique<Key>());
    key.children.back()->name = name;
    return key.children.back().get();
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

int RootIndex(const std::string& name) {
    for (int i = 0; i < kRootCount; ++i)
        if (SameName(name, kRootNames[i])) return i;
    return -1;
}

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

Value* FindValue(Key& key, const std::string& name) {
    for (auto& value : key.values)
        if (SameName(value.name, name)) return &value;
    return nullptr;
}

bool RemoveValue(Key& key, const std::string& name) {
    for (auto it = key.values.begin(); it != key.values.end(); ++it) {
        if (SameName(it->name, name)) {
            key.values.erase(it);
            return true;
        }
    }
    return false;
}

bool RemoveChild(Key& key, const std::string& name) {
    for (auto it = key.children.begin(); it != key.children.end(); ++it) {
        if (SameName((*it)->name, name)) {
            key.children.erase(it);
            return true;
        }
    }
    return false;
}

Key* Find(Tree& tree, int root, const Path& path) {
    Key* key = &tree.roots[root];
    for (const auto& part : path) {
        key = FindChild(*key, part);
        if (key == nullptr) return nullptr;
    }
    return key;
}

Key* Create(Tree& tree, int root, const Path& path, bool* created) {
    Key* key = &tree.roots[root];
    *created = false;
    for (const auto& part : path) {
        Key* child = FindChild(*key, part);
        if (child == nullptr) {
            child = AddChild(*key, part);
            *created = true;
        }
        key = child;
    }
    return key;
}

}  // namespace registry
}  // namespace platform
