// The receiver's code map (raw code to key code) and the key file that fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace keymap {

class KeyMap {
public:
    // Maps of up to this many bindings are also hashed (see below).
    static constexpr size_t kHashedUpTo = 128;

    KeyMap();
    // Not copied: the search arrays point into the map's own block (Swap moves a map's content).
    KeyMap(const KeyMap&) = delete;
    KeyMap& operator=(const KeyMap&) = delete;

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
    uint32_t Lookup(uint32_t low, uint32_t high) const {
        const uint64_t code = (static_cast<uint64_t>(high) << 32) | low;
        if (m_index == nullptr) return TreeLookup(code);
        // Every code bound lies within m_probes places from its own (the top bits of code *
        // m_multiplier): look at each of them, without a branch, and take the slot (if any)
        // whose code is the one sought; slot 0's key code is 0.
        const size_t mask = (size_t{1} << (64 - m_indexShift)) - 1;
        const size_t place = static_cast<size_t>((code * m_multiplier) >> m_indexShift);
        size_t found = 0;
        for (unsigned i = 0; i < m_probes; ++i) {
            const size_t slot = m_index[(place + i) & mask];
            found |= slot & (size_t{0} - static_cast<size_t>(m_codes[slot] == code));
        }
        return m_keys[found];
    }
    // A copy of the name last given to Load.
    std::string FileName() const;
    // How many raw codes are bound.
    size_t Count() const { return m_count; }

private:
    void Clear() noexcept;
    // Lookup in a map without a hashed index: a walk down the tree.
    uint32_t TreeLookup(uint64_t code) const;

    // The bindings ordered by raw code, laid out as an implicit search tree (Eytzinger order):
    // slot 1 is the root and the children of slot k are slots 2k and 2k + 1, so a search reads
    // one slot per level, the slots of a few levels below it side by side in memory. Slot 0
    // holds no binding (its key code is 0); a search that finds no code at or above the one
    // sought ends there. The raw codes and their key codes are two arrays in one block (12
    // bytes per binding), the codes of a large map aligned to a cache line.
    //
    // A map of up to kHashedUpTo bindings also has a hashed index in the block, one byte per
    // place, at least two places per binding, filled by linear probing: a lookup then reads a
    // few neighbouring places and their slots instead of walking the tree's levels.
    std::unique_ptr<unsigned char[]> m_block;
    const uint64_t* m_codes;
    const uint32_t* m_keys;
    // The hashed index (null for a larger map): each place holds 0 (free) or a slot number.
    const unsigned char* m_index = nullptr;
    size_t m_count = 0;
    // The tree's full levels: floor(log2(m_count + 1)).
    unsigned m_levels = 0;
    // The index has 2^(64 - m_indexShift) places.
    unsigned m_indexShift = 0;
    // How many places from its own a code's slot may lie (counting its own), at most.
    unsigned m_probes = 0;
    // The index's hash: a code's place is the top bits of code * m_multiplier.
    uint64_t m_multiplier = 0;
    std::string m_fileName;
};

}  // namespace keymap
