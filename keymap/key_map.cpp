// The code map, filled from a key file by the key-file reader: the entries are gathered in file
// order, sorted once by raw code (stably, so the first of equal codes stays first) and laid out
// as an implicit search tree.
#include "keymap/key_map.h"

#include <algorithm>
#include <vector>

#include "keymap/key_file_reader.h"

namespace keymap {

#ifndef PF
#define PF 4
#endif
namespace {

// Slot 0 of an empty map: no code is bound.
const uint64_t kNoCodes[1] = {0};
const uint32_t kNoKeys[1] = {0};

constexpr size_t kCacheLine = 64;

static_assert(KeyMap::kHashedUpTo <= 255, "an index place holds a slot number in one byte");

struct Entry {
    uint64_t code;
    uint32_t key;
};

// Gathers each entry with a non-zero key code, in file order.
class Gatherer final : public KeyFileEvents {
public:
    explicit Gatherer(std::vector<Entry>& entries) : m_entries(entries) {}
    void OnEntry(const std::string&, uint32_t low, uint32_t high, uint32_t code, unsigned) override {
        if (code != 0) m_entries.push_back({(static_cast<uint64_t>(high) << 32) | low, code});
    }

private:
    std::vector<Entry>& m_entries;
};

// Sorts by raw code, keeping entries of equal codes in file order (a stable least-significant-
// digit radix sort, a byte at a time, skipping the bytes in which all codes agree), and keeps only
// the first of each code.
void SortAndKeepFirst(std::vector<Entry>& entries) {
    constexpr unsigned kDigits = sizeof(uint64_t);
    std::vector<size_t> counts(kDigits * 256, 0);
    for (const Entry& e : entries)
        for (unsigned d = 0; d < kDigits; ++d) ++counts[d * 256 + ((e.code >> (8 * d)) & 0xFF)];
    std::vector<Entry> scratch(entries.size());
    for (unsigned d = 0; d < kDigits; ++d) {
        size_t* count = &counts[d * 256];
        if (count[(entries.front().code >> (8 * d)) & 0xFF] == entries.size()) continue;
        size_t next = 0;
        for (unsigned b = 0; b < 256; ++b) {
            const size_t n = count[b];
            count[b] = next;
            next += n;
        }
        for (const Entry& e : entries) scratch[count[(e.code >> (8 * d)) & 0xFF]++] = e;
        entries.swap(scratch);
    }
    auto last =
        std::unique(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.code == b.code; });
    entries.erase(last, entries.end());
}

// Fills the tree slots from the sorted entries by an in-order walk: slot k's left subtree takes
// the codes below it, its right subtree those above.
class TreeFiller {
public:
    TreeFiller(const std::vector<Entry>& sorted, uint64_t* codes, uint32_t* keys)
        : m_sorted(sorted), m_codes(codes), m_keys(keys) {}
    void Fill(size_t k) {
        if (k > m_sorted.size()) return;
        Fill(2 * k);
        m_codes[k] = m_sorted[m_next].code;
        m_keys[k] = m_sorted[m_next].key;
        ++m_next;
        Fill(2 * k + 1);
    }

private:
    const std::vector<Entry>& m_sorted;
    uint64_t* m_codes;
    uint32_t* m_keys;
    size_t m_next = 0;
};

unsigned FloorLog2(size_t n) {
    unsigned log = 0;
    while (n >>= 1) ++log;
    return log;
}

// How many low bits of k are ones.
inline unsigned TrailingOnes(size_t k) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctzll(~static_cast<unsigned long long>(k)));
#else
    unsigned n = 0;
    for (; k & 1; k >>= 1) ++n;
    return n;
#endif
}

// Asks for the cache line at base + offset bytes, which may lie past the tree: a prefetch never
// faults, and the address is only formed, not read.
inline void Prefetch(const void* base, size_t offset) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + offset));
#else
    (void)base;
    (void)offset;
#endif
}

// How many multipliers a small map's index tries, keeping the one whose longest probe run is
// shortest.
constexpr unsigned kIndexTries = 32;

// Fills `index` (2^(64 - shift) places, all 0) with slots 1 to count by linear probing; returns
// the longest probe run, counting a code's own place.
unsigned FillIndex(const uint64_t* codes, size_t count, uint64_t multiplier, unsigned shift, unsigned char* index) {
    const size_t mask = (size_t{1} << (64 - shift)) - 1;
    unsigned longest = 0;
    for (size_t slot = 1; slot <= count; ++slot) {
        size_t place = static_cast<size_t>((codes[slot] * multiplier) >> shift);
        unsigned probes = 1;
        for (; index[place] != 0; ++probes) place = (place + 1) & mask;
        index[place] = static_cast<unsigned char>(slot);
        longest = std::max(longest, probes);
    }
    return longest;
}

}  // namespace

KeyMap::KeyMap() : m_codes(kNoCodes), m_keys(kNoKeys) {}

void KeyMap::Clear() noexcept {
    m_block.reset();
    m_codes = kNoCodes;
    m_keys = kNoKeys;
    m_index = nullptr;
    m_count = 0;
    m_levels = 0;
    m_indexShift = 0;
    m_probes = 0;
    m_multiplier = 0;
}

void KeyMap::Load(const char* fileName) {
    if (fileName == nullptr || *fileName == '\0') return;
    m_fileName = fileName;
    Clear();
    try {
        // The reader takes only a regular file: a pipe or a device could block or never end.
        // What was read before a failed read is bound all the same.
        std::vector<Entry> entries;
        Gatherer gatherer(entries);
        ReadKeyFile(fileName, gatherer);
        if (entries.empty()) return;
        SortAndKeepFirst(entries);

        const size_t count = entries.size();
        const size_t slots = count + 1;
        // A hashed map has the least power of two of places that is at least twice its count.
        const bool hashed = count <= kHashedUpTo;
        unsigned indexBits = 0;
        while (hashed && (size_t{1} << indexBits) < 2 * count) ++indexBits;
        const size_t places = hashed ? size_t{1} << indexBits : 0;
        // A large map's codes start on a cache line; a hashed one's on an eight-byte boundary.
        const size_t align = places != 0 ? sizeof(uint64_t) : kCacheLine;
        std::unique_ptr<unsigned char[]> block(
            new unsigned char[align - 1 + slots * (sizeof(uint64_t) + sizeof(uint32_t)) + places]);
        const uintptr_t start = reinterpret_cast<uintptr_t>(block.get());
        auto* codes = reinterpret_cast<uint64_t*>(block.get() + (align - start % align) % align);
        auto* keys = reinterpret_cast<uint32_t*>(codes + slots);
        codes[0] = 0;
        keys[0] = 0;
        TreeFiller(entries, codes, keys).Fill(1);
        unsigned char* index = nullptr;
        if (places != 0) {
            index = reinterpret_cast<unsigned char*>(keys + slots);
            std::fill(index, index + places, static_cast<unsigned char>(0));
            const unsigned shift = 64 - indexBits;
            // Odd multipliers near 2^64 / golden ratio, tried in turn.
            uint64_t best = 0;
            unsigned fewest = ~0u;
            for (unsigned t = 0; t < kIndexTries && fewest > 1; ++t) {
                const uint64_t multiplier = 0x9E3779B97F4A7C15ull + 2 * t * 0x5851F42D4C957F2Dull;
                std::fill(index, index + places, static_cast<unsigned char>(0));
                const unsigned probes = FillIndex(codes, count, multiplier, shift, index);
                if (probes < fewest) {
                    fewest = probes;
                    best = multiplier;
                }
            }
            std::fill(index, index + places, static_cast<unsigned char>(0));
            m_probes = FillIndex(codes, count, best, shift, index);
            m_multiplier = best;
            m_indexShift = shift;
        }

        m_block = std::move(block);
        m_codes = codes;
        m_keys = keys;
        m_index = index;
        m_count = count;
        m_levels = FloorLog2(slots);
    } catch (...) {
        Clear();
        throw;
    }
}

void KeyMap::Swap(KeyMap& other) noexcept {
    m_block.swap(other.m_block);
    std::swap(m_codes, other.m_codes);
    std::swap(m_keys, other.m_keys);
    std::swap(m_count, other.m_count);
    std::swap(m_index, other.m_index);
    std::swap(m_levels, other.m_levels);
    std::swap(m_indexShift, other.m_indexShift);
    std::swap(m_probes, other.m_probes);
    std::swap(m_multiplier, other.m_multiplier);
    m_fileName.swap(other.m_fileName);
}

uint32_t KeyMap::TreeLookup(uint64_t code) const {
    const uint64_t* codes = m_codes;
    // Every full level holds a slot on the way down: go left at a code not below the one
    // sought, right otherwise, without a branch. The slots four levels below k (16k to
    // 16k + 15) fill two cache lines, asked for ahead of need.
    size_t k = 1;
    for (unsigned level = 0; level < m_levels; ++level) {
        Prefetch(codes, 16 * k * sizeof(uint64_t));
        Prefetch(codes, 16 * k * sizeof(uint64_t) + kCacheLine);
        k = 2 * k + (codes[k] < code);
    }
    // The last, partial level: past the tree the walk goes right, as if the slot were below.
    const bool inside = k <= m_count;
    k = 2 * k + (!inside || codes[inside ? k : 0] < code);
    // k's path ends in a run of rights after the last left turn, taken at the slot of the least
    // code not below the one sought (none when the walk never went left: k is then 0).
    k >>= TrailingOnes(k) + 1;
    return codes[k] == code ? m_keys[k] : 0;
}

std::string KeyMap::FileName() const { return m_fileName; }

}  // namespace keymap
