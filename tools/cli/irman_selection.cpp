// Selecting the IRMan driver and its port through IReceiver, and waiting for its status.
#include "tools/cli/irman_selection.h"

#include "tools/cli/bstr.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/driver_lookup.h"
#include "tools/cli/error_text.h"
#include "tools/cli/ports.h"
#include "tools/cli/status_listener.h"

namespace cli {

int FindIRManDriver(IReceiver* receiver) { return FindDriverNamed(receiver, "IRMan"); }

int SelectIRMan(const std::string& command, IReceiver* receiver, const std::string& portOption,
                StatusListener* status) {
    int port = -1;
    if (!portOption.empty()) {
        port = ParsePort(portOption);
        if (port < 0) return UsageError(command, "'" + portOption + "' is not a port; give COM1 to COM4");
    }
    const int irman = FindIRManDriver(receiver);
    if (irman < 0) {
        Error(command, "the module has no IRMan driver");
        return kExitModule;
    }
    receiver->RegisterDriverStatusCallback(status->Address());
    ULONG current = 0;
    HRESULT hr = receiver->GetDriver(&current);
    if (FAILED(hr) || current != static_cast<ULONG>(irman)) {
        hr = receiver->SetDriver(static_cast<ULONG>(irman));
        if (FAILED(hr)) {
            Error(command, "cannot select the IRMan driver: " + HResultText(hr));
            return kExitModule;
        }
        // The status listener belongs to each driver: tell the new one.
        receiver->RegisterDriverStatusCallback(status->Address());
    }
    ULONG option = 0;
    const bool hasOption = SUCCEEDED(receiver->GetDriverOption(&option)) && option < 4;
    if (port < 0) {
        if (!hasOption) {
            Error(command, "no COM port is selected for the IRMan driver; give --port COMn");
            return kExitUsage;
        }
        port = static_cast<int>(option);
    }
    if (!hasOption || option != static_cast<ULONG>(port) || receiver->InitOK() != S_OK) {
        const unsigned seen = status->Count();
        hr = receiver->SetDriverOption(static_cast<ULONG>(port));
        if (FAILED(hr)) {
            Error(command, "cannot select COM" + std::to_string(port + 1) + ": " + HResultText(hr));
            return kExitModule;
        }
        // The opening runs within the call; the reader reports "running" a moment later.
        status->WaitForSettled(seen, 3000);
    }
    if (receiver->InitOK() != S_OK) {
        // The status line said what the driver reports; this says why.
        Error(command, WhyPortFails(port));
        return kExitDevice;
    }
    return kExitOk;
}

}  // namespace cli
