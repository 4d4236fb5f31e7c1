// The receiver's code map (raw code to key code) and the key file that fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class KeyMap {
public:
    // Replaces the bindings by those of the named file; an empty name changes nothing. A file
    // that cannot be opened or read, or is no regular file (a directory, a pipe, a device),
    // leaves no bindings (or those read before a failed read); the name is stored either way.
    // The first binding of a raw code wins. Throws only std::bad_alloc, leaving no bindings and
    // the new name.
    void Load(const char* fileName);
    // Exchanges bindings and name with another map, without allocating: a load done elsewhere
    // takes effect whole at once.
    void Swap(KeyMap& other) noexcept;
    // The key code bound to high * 2^32 + low, or 0. Allocates nothing.
    uint32_t Lookup(uint32_t low, uint32_t high) const;
    // A copy of the name last given to Load.
    std::string FileName() const;
    // How many raw codes are bound.
    size_t Count() const { return m_codes.size(); }

private:
    std::map<uint64_t, uint32_t> m_codes;
    std::string m_fileName;
};
