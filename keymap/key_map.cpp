// Placeholder code map: binds nothing yet.
#include "keymap/key_map.h"

void KeyMap::Load(const char* fileName) {
    if (fileName == nullptr || *fileName == '\0') return;
    m_fileName = fileName;
    m_codes.clear();
}

uint32_t KeyMap::Lookup(uint32_t low, uint32_t high) const {
    auto it = m_codes.find((static_cast<uint64_t>(high) << 32) | low);
    return it == m_codes.end() ? 0 : it->second;
}

std::string KeyMap::FileName() const { return m_fileName; }
