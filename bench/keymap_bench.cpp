// Key-file loading throughput, code-map lookup cost and memory per binding, for generated key
// files of 50 to 100,000 entries. The heap bytes a loaded map keeps are counted by replacing the
// global operator new in this program.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "keymap/key_file_reader.h"
#include "keymap/key_map.h"
#include "keymap/key_vocabulary.h"

namespace {

// Live heap bytes: each block carries its size in a header of max_align_t's size.
std::atomic<long long> g_liveBytes{0};
constexpr size_t kHeader = alignof(std::max_align_t);

void* CountedAlloc(std::size_t size) noexcept {
    auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (p == nullptr) return nullptr;
    *reinterpret_cast<std::size_t*>(p) = size;
    g_liveBytes.fetch_add(static_cast<long long>(size), std::memory_order_relaxed);
    return p + kHeader;
}

void CountedFree(void* block) noexcept {
    if (block == nullptr) return;
    auto* p = static_cast<unsigned char*>(block) - kHeader;
    g_liveBytes.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(p)), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-declarations"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (void* p = CountedAlloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
#pragma GCC diagnostic pop

namespace {

constexpr int kLargeFile = 100000;

struct RawCode {
    uint32_t low, high;
};

// A generated key file: `entries` lines of every IRVK name in turn with distinct six-byte raw
// codes, a comment line every hundred entries. Written once per run, removed at exit.
class GeneratedKeyFile {
public:
    explicit GeneratedKeyFile(int entries) {
        std::string dir = (std::filesystem::temp_directory_path() / "tovarra-bench-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        m_dir = dir;
        m_path = dir + "/remote.keys";
        std::mt19937_64 random(42);
        std::string text;
        for (int i = 0; i < entries; ++i) {
            if (i % 100 == 0) text += "; buttons " + std::to_string(i) + " onwards\n";
            const uint64_t raw = (random() & 0xFFFFFFFFFF00ull) | static_cast<uint64_t>(i % 256);
            m_codes.push_back({static_cast<uint32_t>(raw), static_cast<uint32_t>(raw >> 32)});
            char line[96];
            std::snprintf(line, sizeof line, "%-24s %08X %04X\n", keymap::IrvkName(1 + i % (keymap::IrvkCount() - 1)),
                          m_codes.back().low, m_codes.back().high);
            text += line;
        }
        std::FILE* f = std::fopen(m_path.c_str(), "wb");
        if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
        std::fclose(f);
        m_bytes = text.size();
    }
    ~GeneratedKeyFile() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::string& Path() const { return m_path; }
    size_t Bytes() const { return m_bytes; }
    const std::vector<RawCode>& Codes() const { return m_codes; }

private:
    std::string m_dir;
    std::string m_path;
    size_t m_bytes = 0;
    std::vector<RawCode> m_codes;
};

const GeneratedKeyFile& File(int entries) {
    static std::map<int, std::unique_ptr<GeneratedKeyFile>> files;
    std::unique_ptr<GeneratedKeyFile>& file = files[entries];
    if (!file) file = std::make_unique<GeneratedKeyFile>(entries);
    return *file;
}

// The heap bytes a map loaded from the file keeps, per binding.
double BytesPerBinding(const GeneratedKeyFile& file) {
    const long long before = g_liveBytes.load();
    keymap::KeyMap map;
    map.Load(file.Path().c_str());
    const long long kept = g_liveBytes.load() - before;
    return map.Count() == 0 ? 0.0 : static_cast<double>(kept) / static_cast<double>(map.Count());
}

void BM_KeyMapLoad(benchmark::State& state) {
    const GeneratedKeyFile& file = File(static_cast<int>(state.range(0)));
    keymap::KeyMap map;
    for (auto _ : state) {
        map.Load(file.Path().c_str());
        benchmark::DoNotOptimize(map.Count());
    }
    if (map.Count() == 0) state.SkipWithError("nothing bound");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Bytes()));
    state.counters["bindings"] = static_cast<double>(map.Count());
    state.counters["bytes_per_binding"] = BytesPerBinding(file);
}
BENCHMARK(BM_KeyMapLoad)->Arg(kLargeFile)->Unit(benchmark::kMillisecond);

// The reader alone, without building the map.
void BM_ReadKeyFile(benchmark::State& state) {
    struct Count final : keymap::KeyFileEvents {
        void OnEntry(const std::string&, uint32_t, uint32_t, uint32_t code, unsigned) override { n += code != 0; }
        size_t n = 0;
    };
    const GeneratedKeyFile& file = File(kLargeFile);
    for (auto _ : state) {
        Count count;
        keymap::ReadKeyFile(file.Path().c_str(), count);
        benchmark::DoNotOptimize(count.n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Bytes()));
}
BENCHMARK(BM_ReadKeyFile)->Unit(benchmark::kMillisecond);

// Lookups of a map of range(0) entries, its codes taken in a shuffled order so the search does
// not walk a warm path; range(1) != 0 looks up codes that are not bound instead.
void BM_KeyMapLookup(benchmark::State& state) {
    const GeneratedKeyFile& file = File(static_cast<int>(state.range(0)));
    keymap::KeyMap map;
    map.Load(file.Path().c_str());
    std::vector<RawCode> codes = file.Codes();
    std::shuffle(codes.begin(), codes.end(), std::mt19937(7));
    // Repeated up to at least 100,000 lookups, so the walk over the codes costs the same at
    // every size.
    while (codes.size() < static_cast<size_t>(kLargeFile)) {
        const size_t n = codes.size();
        for (size_t j = 0; j < n; ++j) codes.push_back(codes[j]);
        std::shuffle(codes.begin() + static_cast<std::ptrdiff_t>(n), codes.end(),
                     std::mt19937(static_cast<unsigned>(n)));
    }
    const bool unbound = state.range(1) != 0;
    if (unbound)
        for (RawCode& c : codes) c.high ^= 0x8000;
    size_t i = 0;
    for (auto _ : state) {
        const RawCode& c = codes[i];
        benchmark::DoNotOptimize(map.Lookup(c.low, c.high));
        i = i + 1 == codes.size() ? 0 : i + 1;
    }
    state.SetLabel(unbound ? "unbound codes" : "bound codes");
    state.counters["bytes_per_binding"] = BytesPerBinding(file);
}
BENCHMARK(BM_KeyMapLookup)->ArgsProduct({{50, 1000, kLargeFile}, {0, 1}});

void BM_KeyCodeFromName(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(keymap::KeyCodeFromName(keymap::IrvkName(i)));
        i = i + 1 == keymap::IrvkCount() ? 0 : i + 1;
    }
}
BENCHMARK(BM_KeyCodeFromName);

// Names of both tables and near misses, in a shuffled order.
void BM_KeyCodeFromNameMixed(benchmark::State& state) {
    std::vector<std::string> names;
    for (size_t j = 0; j < keymap::IrvkCount(); ++j) names.push_back(keymap::IrvkName(j));
    for (size_t j = 0; j < keymap::VkCount(); ++j) names.push_back(keymap::VkName(j));
    const size_t vocabulary = names.size();
    for (size_t j = 0; j < vocabulary; j += 4) {
        std::string miss = names[j];
        miss.back() = static_cast<char>(miss.back() ^ 0x20);
        names.push_back(miss);
    }
    std::shuffle(names.begin(), names.end(), std::mt19937(3));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(keymap::KeyCodeFromName(std::string_view(names[i])));
        i = i + 1 == names.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_KeyCodeFromNameMixed);

}  // namespace

BENCHMARK_MAIN();
