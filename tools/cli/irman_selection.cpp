// Selecting the IRMan driver and its port through IReceiver, and waiting for its status.
#include "tools/cli/irman_selection.h"

#include "tools/cli/bstr.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/driver_lookup.h"
#include "tools/cli/driver_texts.h"
#include "tools/cli/error_text.h"
#include "tools/cli/ports.h"
#include "tools/cli/status_listener.h"
#include "tools/cli/store_check.h"

namespace cli {

int FindIRManDriver(IReceiver* receiver) { return FindDriverNamed(receiver, "IRMan"); }

namespace {

// Says on stderr what the selection changed in the settings, read back from them, and how to go
// back: the driver every host starts (it was `before`, at index `beforeIndex`), or the IRMan
// driver's port (it was `portBefore`, -1 for none).
void TellWhatWasSaved(const std::string& command, bool otherDriver, const std::string& before, ULONG beforeIndex,
                      int portBefore) {
    std::string ident;
    const int port = SavedIRManPort();
    if (!SavedDriverIdent(&ident) || ident != kIdentIRMan || port < 0) return;
    if (otherDriver) {
        std::string text = "saved " + std::string(DriverText(IDS_IRMAN_NAME)) + " on " + ComName(port) +
                           " as the driver every host starts";
        if (!before.empty())
            text += " (it was " + before + "; 'tovarra driver " + std::to_string(beforeIndex) + "' chooses it again)";
        Error(command, text);
    } else if (port != portBefore) {
        Error(command, "saved " + ComName(port) + " as the IRMan driver's port" +
                           (portBefore < 0 ? std::string()
                                           : " (it was " + ComName(portBefore) + "; 'tovarra port " +
                                                 ComName(portBefore) + "' chooses it again)"));
    }
}

}  // namespace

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
    // The module saves every choice made through it: what was saved before is told when it changes.
    const bool otherDriver = FAILED(hr) || current != static_cast<ULONG>(irman);
    std::string before;
    if (otherDriver && SUCCEEDED(hr)) {
        BSTR name = nullptr;
        if (SUCCEEDED(receiver->GetDriverInfo(current, &name))) before = TakeBstr(name);
    }
    const int portBefore = otherDriver ? -1 : SavedIRManPort();
    if (otherDriver) {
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
    TellWhatWasSaved(command, otherDriver, before, static_cast<ULONG>(current), portBefore);
    if (receiver->InitOK() != S_OK) {
        // The status line said what the driver reports; this says why.
        Error(command, WhyPortFails(port));
        return kExitDevice;
    }
    return kExitOk;
}

}  // namespace cli
