// A host of the installed module: creates a receiver by "Tovarra.Receiver", selects the IRMan
// driver on COM1 and prints the first raw code it receives as "code LOW HIGH" (hexadecimal).
// Built with the helpers of tovarra/host.h, it first prints the registry file in use.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "tovarra/com_object.h"
#ifdef WITH_HOST_HELPERS
#include "tovarra/host.h"
#endif
#include "tovarra/tovarra.h"

namespace {

class FirstCode : public tovarra::ComObject<IReceiverCallback, tovarra::Lifetime::OwnedByCreator> {
public:
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver*, ULONG low, ULONG high) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_received) {
            m_received = true;
            m_low = low;
            m_high = high;
            m_changed.notify_all();
        }
        return S_OK;
    }

    // False when no code came within the bound.
    bool Wait(ULONG* low, ULONG* high) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_received; })) return false;
        *low = m_low;
        *high = m_high;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_received = false;
    ULONG m_low = 0;
    ULONG m_high = 0;
};

std::string Narrow(BSTR text) {
    std::string narrow;
    for (const OLECHAR* c = text; c != nullptr && *c != 0; ++c) narrow += static_cast<char>(*c < 0x80 ? *c : '?');
    return narrow;
}

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "installed_host: %s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
    return 1;
}

int Receive() {
    FirstCode listener;  // outlives the receiver, which may hold it until it goes
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(OLESTR("Tovarra.Receiver"), &clsid);
    if (FAILED(hr)) return Fail("CLSIDFromProgID", hr);
    tovarra::ComPtr<IReceiver> receiver;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid());
    if (FAILED(hr)) return Fail("CoCreateInstance", hr);

    ULONG drivers = 0;
    if (FAILED(hr = receiver->GetNumDrivers(&drivers))) return Fail("GetNumDrivers", hr);
    ULONG irman = drivers;
    for (ULONG i = 0; i < drivers && irman == drivers; ++i) {
        BSTR name = nullptr;
        if (SUCCEEDED(receiver->GetDriverInfo(i, &name)) && Narrow(name).find("IRMan") != std::string::npos) irman = i;
        SysFreeString(name);
    }
    if (irman == drivers) return Fail("finding the IRMan driver", E_FAIL);

    if (FAILED(hr = receiver->AddRawCallback(&listener))) return Fail("AddRawCallback", hr);
    if (FAILED(hr = receiver->SetDriver(irman))) return Fail("SetDriver", hr);
    if (FAILED(hr = receiver->SetDriverOption(0))) return Fail("SetDriverOption(COM1)", hr);

    ULONG low = 0, high = 0;
    const bool received = listener.Wait(&low, &high);
    receiver->RemoveRawCallback(&listener);
    if (!received) return Fail("receiving a code", E_FAIL);
    std::printf("code %08X %08X\n", static_cast<unsigned>(low), static_cast<unsigned>(high));
    return 0;
}

}  // namespace

int main() {
#ifdef WITH_HOST_HELPERS
    tovarra::SetProgramName("installed_host");
    std::printf("registry %s\n", tovarra::RegistryLocation().c_str());
#endif
    if (FAILED(CoInitialize(nullptr))) return 1;
    const int status = Receive();
    CoUninitialize();
    return status;
}
