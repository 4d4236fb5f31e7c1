// Cost of delivering one raw code: ns per DispatchRawCode with 0, 1, 8 and 64 key listeners on a
// bound code, with one raw listener that does not accept it, with one post-back window whose
// owner is a host thread reading it in GetMessageA, and with a key map of 100,000 bindings; and
// heap allocations per code in every row, counted by replacing the global operator new in this
// program (allocations on the window's owner thread count too).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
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

drivers::DriverList NullDriverOnly() {
    drivers::DriverList list;
    list.push_back(std::make_unique<drivers::NullIRDriver>());
    return list;
}

// A receiver with the null driver and a key file of `bindings` entries, one of them binding the
// benchmark's code.
class Setup {
public:
    explicit Setup(int bindings) {
        char dir[] = "/tmp/tovarra-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        m_dir = dir;
        setenv("TOVARRA_SETTINGS", (m_dir + "/settings.ini").c_str(), 1);
        m_keys = m_dir + "/keys.txt";
        if (!WriteKeys(bindings)) std::abort();
        receiver = ComPtr<receiver::CReceiver>(new receiver::CReceiver(&NullDriverOnly));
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
    ComPtr<receiver::CReceiver> receiver;
    bool keysLoaded = false;

private:
    // The benchmark's code sits in the middle of the file; the others differ from it and from
    // each other in the low half.
    bool WriteKeys(int bindings) {
        FILE* f = std::fopen(m_keys.c_str(), "w");
        if (f == nullptr) return false;
        for (int i = 1; i < bindings; ++i) {
            if (i == bindings / 2) std::fprintf(f, "IRVK_PLAY %08X %X\n", kLow, kHigh);
            std::fprintf(f, "IRVK_STOP %08X 1\n", static_cast<unsigned>(i));
        }
        if (bindings <= 1) std::fprintf(f, "IRVK_PLAY %08X %X\n", kLow, kHigh);
        return std::fclose(f) == 0;
    }
    std::string m_dir, m_keys;
};

// A post-back window owned by a host thread that reads it as a host's message loop does: it
// waits in GetMessageA and takes each message as it comes, until WM_QUIT.
class HostWindow {
public:
    HostWindow() {
        m_thread = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_started; });
    }
    ~HostWindow() {
        if (m_window != nullptr) Post(WM_QUIT, 0);
        m_thread.join();
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    HWND Handle() const { return m_window; }

    // Waits until the host has read everything posted to it so far; then the messages it has
    // read, the markers of these waits left out.
    uint64_t ReadAll() {
        const WPARAM marker = ++m_markersPosted;
        Post(kMarker, marker);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_markerRead == marker; });
        return m_received;
    }

private:
    static constexpr UINT kMarker = WM_APP;

    void Run() {
        const HWND window = CreateWindowExA(0, "Message", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_window = window;
            m_started = true;
        }
        m_changed.notify_all();
        if (window == nullptr) return;
        MSG msg;
        uint64_t received = 0;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.message != kMarker) {
                ++received;
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_markerRead = msg.wParam;
                m_received = received;
            }
            m_changed.notify_all();
        }
        DestroyWindow(window);
    }

    void Post(UINT message, WPARAM wParam) {
        // Only a full queue refuses it, and the host is reading.
        while (!PostMessageA(m_window, message, wParam, 0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    HWND m_window = nullptr;  // set before m_started, then never changed
    WPARAM m_markersPosted = 0;
    WPARAM m_markerRead = 0;
    uint64_t m_received = 0;
    std::thread m_thread;
};

struct Row {
    int keyListeners = 0;
    bool refusingRaw = false;
    bool window = false;
    int bindings = 1;
};

void Dispatch(benchmark::State& state, const Row& row) {
    const uint64_t atStart = g_allocations.load();
    Setup setup(row.bindings);
    std::vector<ComPtr<CountingListener>> listeners;
    for (int i = 0; i < row.keyListeners; ++i) {
        listeners.push_back(MakeComObject<CountingListener>(S_OK));
        setup.receiver->AddCallback(listeners.back().Get());
    }
    const ComPtr<CountingListener> raw = MakeComObject<CountingListener>(S_FALSE);
    if (row.refusingRaw) setup.receiver->AddRawCallback(raw.Get());
    std::unique_ptr<HostWindow> window;
    if (row.window) {
        window = std::make_unique<HostWindow>();
        UINT id = 0;
        if (window->Handle() == nullptr || setup.receiver->AddPostbackWindow(window->Handle(), &id) != S_OK) {
            state.SkipWithError("no post-back window");
            return;
        }
    }
    // Warm: the first code sizes the reused storage.
    setup.receiver->DispatchRawCode(kLow, kHigh);

    const uint64_t before = g_allocations.load();
    // Shows the counting works: building the receiver and its lists does allocate.
    state.counters["setup_allocs"] = benchmark::Counter(static_cast<double>(before - atStart));

    for (auto _ : state) setup.receiver->DispatchRawCode(kLow, kHigh);

    // Counted over a plain loop of its own, so that nothing the timing loop does is counted.
    constexpr int kCounted = 100000;
    const uint64_t receivedBefore = window ? window->ReadAll() : 0;
    const uint64_t countStart = g_allocations.load();
    for (int i = 0; i < kCounted; ++i) setup.receiver->DispatchRawCode(kLow, kHigh);
    const uint64_t allocations = g_allocations.load() - countStart;
    state.counters["allocs_per_code"] = benchmark::Counter(static_cast<double>(allocations) / kCounted);
    const bool delivered = row.keyListeners == 0 || row.refusingRaw || listeners.front()->calls > 0;
    state.counters["key_events"] = delivered ? 1 : 0;
    if (window) {
        // Messages the host read per code of the counted loop: below 1 when posts found its
        // queue full, because the host fell 10,000 messages behind.
        state.counters["window_msgs_per_code"] =
            benchmark::Counter(static_cast<double>(window->ReadAll() - receivedBefore) / kCounted);
    }
    if (!setup.keysLoaded || !delivered) state.SetLabel("code not bound: key listeners were not reached");

    for (auto& l : listeners) setup.receiver->RemoveCallback(l.Get());
    if (row.refusingRaw) setup.receiver->RemoveRawCallback(raw.Get());
    if (window) setup.receiver->RemovePostbackWindow(window->Handle());
}

constexpr int kLargeMap = 100000;

void BM_DispatchKeyListeners(benchmark::State& state) { Dispatch(state, Row{static_cast<int>(state.range(0))}); }
void BM_DispatchRefusingRawListener(benchmark::State& state) { Dispatch(state, Row{1, true}); }
void BM_DispatchPostbackWindow(benchmark::State& state) {
    Dispatch(state, Row{static_cast<int>(state.range(0)), false, true});
}
void BM_DispatchLargeKeyMap(benchmark::State& state) { Dispatch(state, Row{1, false, false, kLargeMap}); }
void BM_DispatchLargeKeyMapPostbackWindow(benchmark::State& state) { Dispatch(state, Row{1, false, true, kLargeMap}); }

BENCHMARK(BM_DispatchKeyListeners)->Arg(0)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_DispatchRefusingRawListener);
// Arg: key listeners beside the window.
BENCHMARK(BM_DispatchPostbackWindow)->Arg(0)->Arg(1);
BENCHMARK(BM_DispatchLargeKeyMap);
BENCHMARK(BM_DispatchLargeKeyMapPostbackWindow);

}  // namespace

BENCHMARK_MAIN();
