// The registry's tree in memory: finding, creating and removing keys and values by name, subkeys
// through a hash index, so a key with many thousands of subkeys costs no more to search.
#include "platform/posix/registry_tree.h"

#include <cstdint>

namespace platform {
namespace registry {

// Walks from one of the fixed roots down a path, one name at a time; a root's position in this
// array is its index in Tree::roots. Each key owns its subkeys through a vector, which keeps their
// order, and a hash map points at the same objects by name, so adding and removing must change
// both. Values have no index and are searched in order.
const char* const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                            "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

namespace {

// Only A to Z change, whatever the locale; the bytes of non-ASCII UTF-8 letters stay as they are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

}  // namespace

// Must fold exactly as SameFolded does: "Software" and "SOFTWARE" are equal names, so they need
// equal hashes or lookups would miss.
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

Key* Key::FindChild(std::string_view name) const {
    const auto found = m_index.find(name);
    return found == m_index.end() ? nullptr : found->second;
}

Key* Key::AddChild(const std::string& name) {
    m_children.push_back(std::make_unique<Key>());
    Key* child = m_children.back().get();
    child->name = name;
    // The view points into the child's own name, so that is set first. The child lives on the
    // heap, so growth of m_children does not move it.
    m_index.emplace(std::string_view(child->name), child);
    return child;
}

bool Key::RemoveChild(std::string_view name) {
    const auto found = m_index.find(name);
    if (found == m_index.end()) return false;
    Key* child = found->second;
    m_index.erase(found);
    // The index holds views of the child's name: it goes from the index before the child goes.
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (it->get() == child) {
            m_children.erase(it);
            break;
        }
    }
    return true;
}

void Key::RemoveChildren() {
    // The index goes first, since its views and pointers refer to the children destroyed next.
    m_index.clear();
    m_children.clear();
}

bool SameName(const std::string& a, const std::string& b) { return SameFolded(a, b); }

int RootIndex(const std::string& name) {
    for (int i = 0; i < kRootCount; ++i)
        if (SameName(name, kRootNames[i])) return i;
    return -1;
}

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The pointer leads into key.values, so adding or removing values there can invalidate it.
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

bool RemoveChild(Key& key, const std::string& name) { return key.RemoveChild(name); }

// The root must be a valid index, as it is not checked here: RootIndex's -1 has to be ruled out
// before. An empty path gives the root itself.
Key* Find(Tree& tree, int root, const Path& path) {
    Key* key = &tree.roots[root];
    for (const auto& part : path) {
        key = key->FindChild(part);
        if (key == nullptr) return nullptr;
    }
    return key;
}

Key* Create(Tree& tree, int root, const Path& path, bool* created) {
    Key* key = &tree.roots[root];
    *created = false;
    for (const auto& part : path) {
        // Once one part is missing, the new key is empty, so every part below it is added too.
        Key* child = key->FindChild(part);
        if (child == nullptr) {
            child = key->AddChild(part);
            *created = true;
        }
        key = child;
    }
    return key;
}

}  // namespace registry
}  // namespace platform
