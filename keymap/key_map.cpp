// The code map, filled from a key file by the key-file reader.
#include "keymap/key_map.h"

#include "keymap/key_file_reader.h"

namespace {

// Binds each entry with a non-zero key code, unless its raw code is bound already.
class Binder final : public KeyFileEvents {
public:
    explicit Binder(std::map<uint64_t, uint32_t>& codes) : m_codes(codes) {}
    void OnEntry(const std::string&, uint32_t low, uint32_t high, uint32_t code, unsigned) override {
        if (code != 0) m_codes.emplace((static_cast<uint64_t>(high) << 32) | low, code);
    }

private:
    std::map<uint64_t, uint32_t>& m_codes;
};

}  // namespace

void KeyMap::Load(const char* fileName) {
    if (fileName == nullptr || *fileName == '\0') return;
    m_fileName = fileName;
    m_codes.clear();
    // The reader takes only a regular file: a pipe or a device could block or never end.
    Binder binder(m_codes);
    try {
        ReadKeyFile(fileName, binder);
    } catch (...) {
        m_codes.clear();
        throw;
    }
}

void KeyMap::Swap(KeyMap& other) noexcept {
    m_codes.swap(other.m_codes);
    m_fileName.swap(other.m_fileName);
}

uint32_t KeyMap::Lookup(uint32_t low, uint32_t high) const {
    auto it = m_codes.find((static_cast<uint64_t>(high) << 32) | low);
    return it == m_codes.end() ? 0 : it->second;
}

std::string KeyMap::FileName() const { return m_fileName; }
