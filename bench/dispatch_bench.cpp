// Cost of delivering one raw code: ns per DispatchRawCode with 0, 1, 8 and 64 key listeners on a
// bound code, and with one raw listener that does not accept it; and heap allocations per code,
// counted by replacing the global operator new in this program.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "drivers/null_ir_driver.h"
#include "platform/text.h"
#include "receiver/receiver.h"
#include "tovarra/com_object.h"
#include "tovarra/com_ptr.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// The replacements pair malloc with free themselves; the compiler cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using tovarra::ComPtr;
using tovarra::MakeComObject;

constexpr uint32_t kLow = 0x78563412, kHigh = 0xBC9A;

class CountingListener final : public tovarra::ComObject<IReceiverCallback> {
public:
    explicit CountingListener(HRESULT answer) : m_answer(answer) {}
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver*, ULONG, ULONG) override {
        ++calls;
        return m_answer;
    }
    uint64_t calls = 0;

private:
    HRESULT m_answer;
};

DriverList NullDriverOnly() {
    DriverList list;
    list.push_back(std::make_unique<NullIRDriver>());
    return list;
}

// A receiver with the null driver and a key file binding the benchmark's code.
class Setup {
public:
    Setup() {
        char dir[] = "/tmp/tovarra-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        m_dir = dir;
        setenv("TOVARRA_SETTINGS", (m_dir + "/settings.ini").c_str(), 1);
        m_keys = m_dir + "/keys.txt";
        std::ofstream(m_keys) << "IRVK_PLAY 78563412 BC9A\n";
        receiver = ComPtr<CReceiver>(new CReceiver(&NullDriverOnly));
        BSTR name = nullptr;
        keysLoaded = platform::NarrowToBstr(m_keys, &name) == S_OK && receiver->SetFilename(name) == S_OK;
        SysFreeString(name);
    }
    ~Setup() {
        receiver.Reset();
        std::remove(m_keys.c_str());
        std::remove((m_dir + "/settings.ini").c_str());
        rmdir(m_dir.c_str());
    }
    ComPtr<CReceiver> receiver;
    bool keysLoaded = false;

private:
    std::string m_dir, m_keys;
};

void Dispatch(benchmark::State& state, int keyListeners, bool refusingRaw) {
    const uint64_t atStart = g_allocations.load();
    Setup setup;
    std::vector<ComPtr<CountingListener>> listeners;
    for (int i = 0; i < keyListeners; ++i) {
        listeners.push_back(MakeComObject<CountingListener>(S_OK));
        setup.receiver->AddCallback(listeners.back().Get());
    }
    const ComPtr<CountingListener> raw = MakeComObject<CountingListener>(S_FALSE);
    if (refusingRaw) setup.receiver->AddRawCallback(raw.Get());
    // Warm: the first code sizes the reused storage.
    setup.receiver->DispatchRawCode(kLow, kHigh);

    const uint64_t before = g_allocations.load();
    // Shows the counting works: building the receiver and its lists does allocate.
    state.counters["setup_allocs"] = benchmark::Counter(static_cast<double>(before - atStart));

    for (auto _ : state) setup.receiver->DispatchRawCode(kLow, kHigh);

    // Counted over a plain loop of its own, so that nothing the timing loop does is counted.
    constexpr int kCounted = 100000;
    const uint64_t countStart = g_allocations.load();
    for (int i = 0; i < kCounted; ++i) setup.receiver->DispatchRawCode(kLow, kHigh);
    const uint64_t allocations = g_allocations.load() - countStart;
    state.counters["allocs_per_code"] = benchmark::Counter(static_cast<double>(allocations) / kCounted);
    const bool delivered = keyListeners == 0 || refusingRaw || listeners.front()->calls > 0;
    state.counters["key_events"] = delivered ? 1 : 0;
    if (!setup.keysLoaded || !delivered) state.SetLabel("code not bound: key listeners were not reached");

    for (auto& l : listeners) setup.receiver->RemoveCallback(l.Get());
    if (refusingRaw) setup.receiver->RemoveRawCallback(raw.Get());
}

void BM_DispatchKeyListeners(benchmark::State& state) { Dispatch(state, static_cast<int>(state.range(0)), false); }
void BM_DispatchRefusingRawListener(benchmark::State& state) { Dispatch(state, 1, true); }

BENCHMARK(BM_DispatchKeyListeners)->Arg(0)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_DispatchRefusingRawListener);

}  // namespace

BENCHMARK_MAIN();
