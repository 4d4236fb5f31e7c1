// IRMan link figures: how fast codes sent back to back get through the link to the key listener
// (throughput), and the CPU the process uses while the reader waits idle.
//
//   irman_bench [--codes N] [--idle-seconds S]
//
// Not a latency figure: each code is written the moment the previous one was delivered, to a
// reader that is already awake, and the clock is read after the write has returned. A code that
// comes to an idle reader, as a key press does, is measured by irman_latency_bench.
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/irman/irman_link.h"
#include "hostlibs/gorvik/gorvik.h"
#include "module/standard_drivers.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "receiver/receiver.h"
#include "tests/support/fake_clock.h"
#include "tools/irman_sim/irman_sim.h"
#include "tovarra/com_object.h"
#include "tovarra/com_ptr.h"

namespace {

using Clock = std::chrono::steady_clock;
using tovarra::ComPtr;

class KeyListener final : public tovarra::ComObject<IReceiverCallback> {
public:
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver*, ULONG key, ULONG) override {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (key == IRVK_PLAY) {
            m_last = now;
            ++m_calls;
            m_cv.notify_all();
        }
        return S_OK;
    }
    // Waits for call number `n`; false after a second without it.
    bool WaitFor(long n, Clock::time_point* at) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::seconds(1), [&] { return m_calls >= n; })) return false;
        *at = m_last;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    long m_calls = 0;
    Clock::time_point m_last;
};

double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    long codes = 1000;
    long idleSeconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--codes") == 0)
            codes = std::max(1L, atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--idle-seconds") == 0)
            idleSeconds = std::max(0L, atol(argv[i + 1]));
    }

    char dirTemplate[] = "/tmp/irman-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    setenv("TOVARRA_SETTINGS", (dir + "/settings.ini").c_str(), 1);
    std::ofstream(dir + "/bench.keys") << "IRVK_PLAY 04030201 0605\n";

    std::string error;
    auto device = irmansim::Device::OpenPty({}, &error);
    if (device == nullptr) {
        fprintf(stderr, "irman_bench: cannot open a simulated device: %s\n", error.c_str());
        return 1;
    }
    setenv("TOVARRA_COM1", device->DevicePath().c_str(), 1);
    const std::string ident = "IRManDriverV1";
    GV_SetTStringA("Remote Control", "Input Driver", &ident);
    GV_SetIntA("Remote Control", "IRMan Driver Option", 0);

    // Real pauses; every tick read is a second later than the one before, so each code passes
    // the delivery gate and the codes can follow each other as fast as they are answered.
    FakeClock clock(0, FakeClock::Pauses::Real);
    clock.SetStepPerRead(1000);
    platform::SetClock(&clock);
    irman::SetLastDeliveryTime(0);

    ComPtr<receiver::CReceiver> receiver(new receiver::CReceiver(com_server::MakeStandardDrivers));
    if (receiver->InitOK() != S_OK) {
        fprintf(stderr, "irman_bench: the driver did not come up on %s\n", device->DevicePath().c_str());
        return 1;
    }
    BSTR keys = nullptr;
    platform::NarrowToBstr(dir + "/bench.keys", &keys);
    receiver->SetFilename(keys);
    SysFreeString(keys);
    // Counted, not on the stack: on an early return the receiver goes after it, still holding it.
    const ComPtr<KeyListener> listener = tovarra::MakeComObject<KeyListener>();
    if (receiver->AddCallback(listener.Get()) != S_OK) {
        fprintf(stderr, "irman_bench: AddCallback failed\n");
        return 1;
    }

    const uint8_t code[6] = {1, 2, 3, 4, 5, 6};
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(codes));
    const auto first = Clock::now();
    for (long i = 1; i <= codes; ++i) {
        if (!device->SendCode(code)) {
            fprintf(stderr, "irman_bench: the device could not send\n");
            return 1;
        }
        const auto written = Clock::now();
        Clock::time_point called;
        if (!listener->WaitFor(i, &called)) {
            fprintf(stderr, "irman_bench: code %ld never reached the key listener\n", i);
            return 1;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(called - written).count());
    }
    const double totalMs = std::chrono::duration<double, std::milli>(Clock::now() - first).count();
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))];
    };
    printf("throughput, %ld codes back to back: %.0f codes/s (%.1f ms in all)\n", codes, 1000.0 * codes / totalMs,
           totalMs);
    printf("  each: from the write's return to the key listener's call, median %.1f us, p99 %.1f us, max %.1f us\n",
           at(0.5), at(0.99), latencies.back());
    printf(
        "  not the latency of a key press (an idle reader, the clock read before the write): see "
        "irman_latency_bench\n");

    if (idleSeconds > 0) {
        const double before = CpuMs();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double used = CpuMs() - before;
        printf("CPU time of the whole process while the reader waits idle for %ld s: %.3f ms\n", idleSeconds, used);
    }

    receiver->RemoveCallback(listener.Get());
    receiver.Reset();  // before the clock and the device it reads go
    platform::SetClock(nullptr);
    device.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
