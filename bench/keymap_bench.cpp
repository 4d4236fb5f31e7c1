// Key-file loading throughput and code-map lookup cost, for a generated 100,000-entry key file.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "keymap/key_file_reader.h"
#include "keymap/key_map.h"
#include "keymap/key_vocabulary.h"

namespace {

constexpr int kEntries = 100000;

struct RawCode {
    uint32_t low, high;
};

// The generated key file: kEntries lines of every IRVK name in turn with distinct six-byte raw
// codes, a comment line every hundred entries. Written once per run, removed at exit.
class GeneratedKeyFile {
public:
    GeneratedKeyFile() {
        std::string dir = (std::filesystem::temp_directory_path() / "tovarra-bench-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        m_dir = dir;
        m_path = dir + "/remote.keys";
        // The fixed seed makes each run generate the same codes, so figures from different runs
        // time the same input.
        std::mt19937_64 random(42);
        std::string text;
        for (int i = 0; i < kEntries; ++i) {
            if (i % 100 == 0) text += "; buttons " + std::to_string(i) + " onwards\n";
            // The mask keeps 48 random bits with the lowest byte cleared, and the entry number
            // modulo 256 fills that byte: entry 258 ends in 02. Neighbouring entries therefore
            // always differ, and entries 256 apart differ by their 40 random bits. The low 32 bits
            // then become `low` and the remaining 16 `high`.
            const uint64_t raw = (random() & 0xFFFFFFFFFF00ull) | static_cast<uint64_t>(i % 256);
            m_codes.push_back({static_cast<uint32_t>(raw), static_cast<uint32_t>(raw >> 32)});
            // The name index runs from 1 to IrvkCount() - 1 and starts over, so index 0 is never
            // written; this needs more than one name in the table.
            char line[96];
            std::snprintf(line, sizeof line, "%-24s %08X %04X\n", IrvkName(1 + i % (IrvkCount() - 1)),
                          m_codes.back().low, m_codes.back().high);
            text += line;
        }
        // Binary mode keeps the file's size equal to text.size(), the figure the throughput is
        // worked out from.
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

// Built at the first call and shared by the benchmarks that use it; they call this before their
// timing loop, so generating the file is not timed.
const GeneratedKeyFile& File() {
    static const GeneratedKeyFile file;
    return file;
}

void BM_KeyMapLoad(benchmark::State& state) {
    const GeneratedKeyFile& file = File();
    // One map serves all iterations, so the count checked after the loop is that of the last load.
    KeyMap map;
    for (auto _ : state) {
        map.Load(file.Path().c_str());
        benchmark::DoNotOptimize(map.Count());
    }
    if (map.Count() == 0) state.SkipWithError("nothing bound");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Bytes()));
    state.counters["bindings"] = static_cast<double>(map.Count());
}
BENCHMARK(BM_KeyMapLoad)->Unit(benchmark::kMillisecond);

// The reader alone, without building the map.
void BM_ReadKeyFile(benchmark::State& state) {
    struct Count final : KeyFileEvents {
        // Counting the entries with a nonzero key code gives the loop a result to consume, at
        // little cost beside the parsing.
        void OnEntry(const std::string&, uint32_t, uint32_t, uint32_t code, unsigned) override { n += code != 0; }
        size_t n = 0;
    };
    const GeneratedKeyFile& file = File();
    for (auto _ : state) {
        Count count;
        ReadKeyFile(file.Path().c_str(), count);
        benchmark::DoNotOptimize(count.n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Bytes()));
}
BENCHMARK(BM_ReadKeyFile)->Unit(benchmark::kMillisecond);

void BM_KeyMapLookup(benchmark::State& state) {
    const GeneratedKeyFile& file = File();
    KeyMap map;
    map.Load(file.Path().c_str());
    // Bound codes in a shuffled order, so the search does not walk a warm path.
    std::vector<RawCode> codes = file.Codes();
    std::shuffle(codes.begin(), codes.end(), std::mt19937(7));
    const bool unbound = state.range(0) != 0;
    size_t i = 0;
    for (auto _ : state) {
        const RawCode& c = codes[i];
        // Flipping the top bit of the 16-bit high half, 1234 to 9234 for instance, keeps `low`
        // equal to a bound code's, so a miss cannot be told from `low` alone.
        benchmark::DoNotOptimize(map.Lookup(c.low, unbound ? c.high ^ 0x8000 : c.high));
        i = i + 1 == codes.size() ? 0 : i + 1;
    }
    state.SetLabel(unbound ? "unbound codes" : "bound codes");
}
BENCHMARK(BM_KeyMapLookup)->Arg(0)->Arg(1);

void BM_KeyCodeFromName(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        // Every index is used, 0 included, and the time covers the IrvkName call as well as the
        // search.
        benchmark::DoNotOptimize(KeyCodeFromName(IrvkName(i)));
        i = i + 1 == IrvkCount() ? 0 : i + 1;
    }
}
BENCHMARK(BM_KeyCodeFromName);

}  // namespace

BENCHMARK_MAIN();
