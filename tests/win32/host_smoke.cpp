// A Windows host of the module, run under Wine by scripts/test-win32.sh: it creates a receiver
// through the system's COM runtime by the ProgID, by the class identifier and through the
// category's TreatAs, and asks it what a host asks first. Prints one line per check; the exit
// status is the number of failed checks.
#include <cstdio>
#include <string>

#include "platform/text.h"
#include "tovarra/com_ptr.h"
#include "tovarra/tovarra.h"

namespace {

int g_failed = 0;

void Check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "passed" : "FAILED", what);
    if (!ok) ++g_failed;
}

std::string Take(BSTR text) {
    std::string narrow = platform::WideToNarrow(text, text != nullptr ? SysStringLen(text) : 0);
    SysFreeString(text);
    return narrow;
}

void AskTheReceiver(const tovarra::ComPtr<IReceiver>& receiver, const char* how) {
    const std::string prefix = std::string(how) + ": ";
    ULONG drivers = 0;
    Check(receiver->GetNumDrivers(&drivers) == S_OK && drivers == 2, (prefix + "two drivers").c_str());
    BSTR name = nullptr;
    Check(receiver->GetDriverInfo(0, &name) == S_OK && Take(name) == "IR Disabled",
          (prefix + "the null driver's name from the string table").c_str());
    name = nullptr;
    Check(receiver->GetDriverInfo(1, &name) == S_OK && Take(name) == "IRMan Driver v1.0",
          (prefix + "the IRMan driver's name").c_str());
    Check(receiver->InitOK() == S_FALSE, (prefix + "reception off: InitOK answers S_FALSE").c_str());
}

}  // namespace

int main() {
    if (FAILED(CoInitialize(nullptr))) {
        std::printf("FAILED: CoInitialize\n");
        return 1;
    }
    {
        CLSID clsid{};
        const HRESULT hr = CLSIDFromProgID(OLESTR("Tovarra.Receiver"), &clsid);
        Check(SUCCEEDED(hr) && IsEqualCLSID(clsid, CLSID_Receiver), "the ProgID names CLSID_Receiver");
        const struct {
            const CLSID* clsid;
            const char* how;
        } ways[] = {
            {&clsid, "by ProgID"}, {&CLSID_Receiver, "by CLSID"}, {&CATID_InfraredRemoteControlDevice, "by TreatAs"}};
        for (const auto& way : ways) {
            tovarra::ComPtr<IReceiver> receiver;
            const HRESULT created =
                CoCreateInstance(*way.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid());
            Check(SUCCEEDED(created) && receiver, (std::string(way.how) + ": created").c_str());
            if (receiver) AskTheReceiver(receiver, way.how);
        }
    }
    CoFreeUnusedLibraries();
    CoUninitialize();
    return g_failed;
}
