// The receiver's code map (raw code to key code) and the key file that fills it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class KeyMap {
public:
    // Replaces the bindings by those of the named file; an empty name changes nothing.
    void Load(const char* fileName);
    // The key code bound to high * 2^32 + low, or 0. Allocates nothing.
    uint32_t Lookup(uint32_t low, uint32_t high) const;
    // A copy of the name last given to Load.
    std::string FileName() const;

private:
    std::map<uint64_t, uint32_t> m_codes;
    std::string m_fileName;
};
