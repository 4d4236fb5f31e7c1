// `tovarra drivers`, `driver`, `port` and `status`: the driver methods of IReceiver, so every
// choice is saved in the settings as the module saves it.
#include <cstdlib>
#include <vector>

#include "drivers/lirc/lirc_endpoint.h"
#include "platform/environment.h"
#include "platform/file_store.h"
#include "platform/temporary_directory.h"
#include "tools/cli/bindings.h"
#include "tools/cli/bstr.h"
#include "tools/cli/com_apartment.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/driver_lookup.h"
#include "tools/cli/driver_texts.h"
#include "tools/cli/error_text.h"
#include "tools/cli/irman_selection.h"
#include "tools/cli/lirc_options.h"
#include "tools/cli/ports.h"
#include "tools/cli/status_listener.h"
#include "tools/cli/store_check.h"

namespace cli {

namespace {

constexpr const char* kSettingsVariable = "TOVARRA_SETTINGS";

// A receiver for one command, released (and the module let go) when the command ends.
class Session {
public:
    // A receiver starts the saved driver. With `withoutSettings` it is made while the settings
    // file is one that does not exist (in an empty folder of its own): it finds nothing saved,
    // so reception is off and no driver opens a port; the settings are the user's again as soon
    // as it is made, and it writes nothing unless a choice is made through it.
    explicit Session(const std::string& command, bool withoutSettings = false) {
        if (FAILED(m_com.Result())) {
            Error(command, "cannot start the COM runtime: " + HResultText(m_com.Result()));
            return;
        }
        if (!withoutSettings) {
            m_receiver = CreateReceiver(command);
            return;
        }
        const platform::TemporaryDirectory empty("tovarra-nothing-saved-");
        std::string saved;
        const bool set = platform::GetEnvironmentValue(kSettingsVariable, &saved);
        const bool swapped =
            !empty.Path().empty() && platform::SetEnvironmentValue(kSettingsVariable, empty.Path() + "/settings.ini");
        m_receiver = CreateReceiver(command);
        if (!swapped) return;
        if (set)
            platform::SetEnvironmentValue(kSettingsVariable, saved);
        else
            platform::UnsetEnvironmentValue(kSettingsVariable);
    }
    ~Session() {
        if (m_receiver) m_receiver->UnregisterDriverStatusCallback();
    }
    IReceiver* get() const { return m_receiver.Get(); }

private:
    ComApartment m_com;
    tovarra::ComPtr<IReceiver> m_receiver;
};

std::string DriverName(IReceiver* r, ULONG index) {
    BSTR name = nullptr;
    if (FAILED(r->GetDriverInfo(index, &name))) return std::string();
    return TakeBstr(name);
}

// The current driver's option name ("COM1:"), or empty when it has none or none is selected.
std::string CurrentOptionName(IReceiver* r) {
    if (r->SupportsDriverOptions() != S_OK) return std::string();
    ULONG option = 0;
    if (FAILED(r->GetDriverOption(&option))) return std::string();
    BSTR name = nullptr;
    if (FAILED(r->GetDriverOptionInfo(option, &name))) return std::string();
    return TakeBstr(name);
}

// The status text; once the driver's start has returned it agrees with InitOK.
std::string CurrentStatus(IReceiver* r) {
    BSTR status = nullptr;
    r->GetDriverStatus(&status);
    return TakeBstr(status);
}

// "COM2 (/dev/ttyS1)" for the IRMan driver's port, "COM2" without a colon.
std::string OptionWithDevice(const std::string& optionName) {
    const int port = ParsePort(optionName);
    if (port < 0) return optionName;
    return cli::PortWithDevice(port);
}

const char kNoPortText[] = "none selected; choose one: tovarra port COMn";

bool IsIRManCurrent(IReceiver* r) { return IsCurrentDriver(r, FindIRManDriver(r)); }

// The current driver's option as the listing shows it: "COM2 (/dev/ttyS1)" for the IRMan
// driver's port, "Network (localhost:8765)" for the LIRC driver's server; empty without one.
std::string OptionShown(IReceiver* r) {
    const std::string option = CurrentOptionName(r);
    ULONG index = 0;
    if (!option.empty() && IsLircCurrent(r) && SUCCEEDED(r->GetDriverOption(&index)))
        return option + " (" + LircEndpointText(index) + ")";
    return option.empty() ? option : OptionWithDevice(option);
}

// Prints the driver, its port or server and its status as the receiver reports them, and on
// stderr why the IRMan driver's device or the LIRC driver's server cannot be used. kExitOk when
// the driver works, kExitDevice when its device or server cannot be used, kExitProblems when
// reception is off or no port is selected.
int ShowStatus(const std::string& command, IReceiver* r) {
    {
        StatusListener settling;
        r->RegisterDriverStatusCallback(settling.Address());
        settling.SettleAfterStart(r, kSettleMs);
        r->UnregisterDriverStatusCallback();
    }
    Console out;
    ULONG current = 0;
    r->GetDriver(&current);
    out.Line("driver: " + DriverName(r, current));
    const bool irmanCurrent = IsIRManCurrent(r);
    const bool lircCurrent = !irmanCurrent && IsLircCurrent(r);
    const int port = ParsePort(CurrentOptionName(r));
    if (irmanCurrent && port < 0) {
        // The driver has nothing to open: its status would only say that no device answers.
        out.Line(std::string("port:   ") + kNoPortText);
        return kExitProblems;
    }
    // The device, socket or address comes from the registry or settings file, and the status may
    // quote it: shown with control characters escaped.
    const std::string option = OptionShown(r);
    if (!option.empty()) out.Line((lircCurrent ? "server: " : "port:   ") + PrintableText(option));
    const std::string text = CurrentStatus(r);
    const bool working = r->InitOK() == S_OK;
    out.Line("status: " + out.Paint(PrintableText(text), working ? Colour::Green : Colour::Yellow));
    if (working) return kExitOk;
    if (lircCurrent) {
        ULONG index = 0;
        r->GetDriverOption(&index);
        Error(command, WhyLircFails(index, text));
        return kExitDevice;
    }
    if (!irmanCurrent) return kExitProblems;
    // What keeps the receiver off its device, from one look: on stdout beside the driver's own
    // words, and on stderr with what to do.
    const DeviceLook look = LookAfterFailure(port);
    out.Line("device: " + PrintableText(look.finding));
    Error(command, look.problem);
    return kExitDevice;
}

// `status` without --probe: the saved IRMan choice and a look at its device, with no receiver
// made (it would open the port, taking it from a host that has it, and power-cycle the device).
int ShowSavedIRMan() {
    ComApartment com;
    if (FAILED(com.Result())) {
        Error("status", "cannot start the COM runtime: " + HResultText(com.Result()));
        return kExitModule;
    }
    if (!ReceiverClassLoads("status")) return kExitModule;
    Console out;
    out.Line(std::string("driver: ") + DriverText(IDS_IRMAN_NAME));
    const int port = SavedIRManPort();
    if (port < 0) {
        out.Line(std::string("port:   ") + kNoPortText);
        return kExitProblems;
    }
    out.Line("port:   " + cli::PortWithDevice(port));
    const DeviceLook look = LookAtPort(port);
    out.Line("device: " + look.finding);
    if (look.problem.empty()) return kExitOk;
    Error("status", look.problem);
    return kExitDevice;
}

// The identifier the module saves for the driver at `index`; empty for a driver the tool does not
// know.
std::string SavedIdentOf(IReceiver* r, ULONG index) {
    if (static_cast<int>(index) == FindIRManDriver(r)) return kIdentIRMan;
    if (static_cast<int>(index) == FindLircDriver(r)) return kIdentLirc;
    if (index == 0) return kIdentNoReception;  // the null driver is always the first
    return std::string();
}

}  // namespace

int RunDrivers(const Args& args) {
    if (!args.positional.empty()) return UsageError("drivers", "no arguments expected");
    // Listing must not open the IRMan driver's port (a host may have it, and the device would be
    // power-cycled): with that driver saved, the list comes from a receiver that finds nothing
    // saved, and the mark and port from the settings, as the next receiver will read them.
    std::string saved;
    const bool irmanSaved = SavedDriverIdent(&saved) && saved == kIdentIRMan;
    Session s("drivers", irmanSaved);
    IReceiver* r = s.get();
    if (r == nullptr) return kExitModule;
    ULONG count = 0, current = 0;
    r->GetNumDrivers(&count);
    const int irman = irmanSaved ? FindIRManDriver(r) : -1;
    bool hasCurrent = irman >= 0;
    if (hasCurrent)
        current = static_cast<ULONG>(irman);
    else
        hasCurrent = SUCCEEDED(r->GetDriver(&current));
    Console out;
    for (ULONG i = 0; i < count; ++i) {
        const bool isCurrent = hasCurrent && i == current;
        std::string line = Format("%c %lu  ", isCurrent ? '*' : ' ', static_cast<unsigned long>(i)) + DriverName(r, i);
        if (isCurrent) {
            const int port = irman >= 0 ? SavedIRManPort() : -1;
            const std::string option = irman >= 0 ? std::string() : OptionShown(r);
            if (port >= 0) line += "  " + cli::PortWithDevice(port);
            if (!option.empty()) line += "  " + option;
            line = out.Paint(line, Colour::Bold);
        }
        out.Line(line);
    }
    return kExitOk;
}

int RunDriver(const Args& args) {
    if (args.positional.size() != 1)
        return UsageError("driver", "give one driver, by name or index (see 'tovarra drivers')");
    const std::string wanted = args.positional[0];
    Session s("driver");
    IReceiver* r = s.get();
    if (r == nullptr) return kExitModule;
    ULONG count = 0;
    r->GetNumDrivers(&count);
    const std::vector<ULONG> matches = MatchNames(wanted, count, [&](ULONG i) { return DriverName(r, i); });
    if (matches.size() != 1) {
        Error("driver", "'" + wanted + "' " + (matches.empty() ? "names no driver" : "names more than one driver") +
                            "; 'tovarra drivers' lists them");
        return kExitUsage;
    }
    const HRESULT hr = r->SetDriver(matches[0]);
    if (FAILED(hr)) {
        Error("driver", "cannot select '" + DriverName(r, matches[0]) + "': " + HResultText(hr));
        return kExitModule;
    }
    // SetDriver answers S_OK whether or not the choice was saved: read back what the next run
    // will find.
    const std::string ident = SavedIdentOf(r, matches[0]);
    std::string saved;
    if (!ident.empty() && (!SavedDriverIdent(&saved) || saved != ident)) {
        Error("driver", "'" + DriverName(r, matches[0]) + "' was not saved as the driver: " + SettingsNotWrittenText());
        return kExitProblems;
    }
    // The choice is saved; what the device does decides the rest, as for `port`. A driver
    // without a port yet, or reception switched off, is what was asked for.
    const int shown = ShowStatus("driver", r);
    return shown == kExitDevice ? kExitDevice : kExitOk;
}

namespace {

// The name of the driver the settings hold, as a receiver made now starts it.
std::string SavedDriverName(const std::string& ident) {
    if (ident == kIdentIRMan) return DriverText(IDS_IRMAN_NAME);
    if (ident == kIdentLirc) return DriverText(IDS_LIRC_NAME);
    return DriverText(IDS_NULL_NAME);
}

// `port` with the LIRC driver current: its server, local or network, and where that is.
int RunLircPort(const Args& args) {
    const std::string wanted = args.positional[0];
    if (args.Has("--device")) {
        Error("port",
              "--device names the device of an IRMan driver's COM port; the current driver is the LIRC "
              "driver, whose server is chosen with: tovarra port local|network");
        return kExitProblems;
    }
    Session s("port");
    IReceiver* r = s.get();
    if (r == nullptr) return kExitModule;
    if (!IsLircCurrent(r)) {
        Error("port",
              "the LIRC driver was saved as the driver but did not start; select it again: tovarra driver LIRC");
        return kExitProblems;
    }
    const int option = ParseDriverOption(r, wanted);
    if (option < 0) {
        if (ParsePort(wanted) >= 0 && wanted.find_first_not_of("0123456789") != std::string::npos) {
            Error("port", std::string("the current driver is '") + DriverText(IDS_LIRC_NAME) +
                              "', which has no COM port; choose its server with 'tovarra port local' or 'tovarra "
                              "port network', or select the IRMan driver first: tovarra driver IRMan");
            return kExitProblems;
        }
        return UsageError("port", "'" + wanted + "' is not an option of the LIRC driver; give local or network");
    }
    const uint32_t chosen = static_cast<uint32_t>(option);
    const char* flag = chosen == lirc::kOptionLocal ? "--socket" : "--address";
    const char* other = chosen == lirc::kOptionLocal ? "--address" : "--socket";
    if (args.Has(other))
        return UsageError("port",
                          std::string(other) + " belongs to the " +
                              (chosen == lirc::kOptionLocal ? "network option: tovarra port network --address "
                                                              "HOST:PORT"
                                                            : "local option: tovarra port local --socket PATH"));
    if (args.Has(flag)) {
        const std::string value = args.Value(flag);
        if (value.empty())
            return UsageError(
                "port", std::string(flag) + (chosen == lirc::kOptionLocal ? " needs the path of lircd's socket"
                                                                          : " needs the server's address, HOST:PORT"));
        std::string host;
        uint16_t tcpPort = 0;
        if (chosen == lirc::kOptionNetwork && !lirc::ParseAddress(value, &host, &tcpPort))
            return UsageError("port", "'" + value +
                                          "' is not an address; give HOST:PORT, HOST (port 8765) or [IPv6]:PORT, e.g. "
                                          "localhost:8765");
        const int saved = SaveLircEndpoint("port", chosen, value);
        if (saved != kExitOk) return saved;
    }
    const HRESULT hr = r->SetDriverOption(chosen);
    if (FAILED(hr)) {
        Error("port", "cannot select the LIRC driver's option " + wanted + ": " + HResultText(hr));
        return kExitModule;
    }
    // The driver restarts with the option the settings hold: one that was not saved was not
    // selected either, though SetDriverOption answers S_OK all the same.
    ULONG saved = 0;
    if (FAILED(r->GetDriverOption(&saved)) || saved != chosen) {
        Error("port", "the option '" + wanted + "' was not selected: " + SettingsNotWrittenText());
        return kExitProblems;
    }
    return ShowStatus("port", r);
}

}  // namespace

int RunPort(const Args& args) {
    if (args.positional.size() != 1)
        return UsageError("port", "give one port, COM1 to COM4 (for the LIRC driver: local or network)");
    std::string savedIdent;
    const bool identSaved = SavedDriverIdent(&savedIdent);
    if (identSaved && savedIdent == kIdentLirc) return RunLircPort(args);
    const int port = ParsePort(args.positional[0]);
    if (port < 0 && LooksLikeLircOption(args.positional[0])) {
        Error("port", "'" + args.positional[0] + "' is an option of the LIRC driver, and the current driver is '" +
                          SavedDriverName(identSaved ? savedIdent : std::string()) +
                          "'; select it first: tovarra driver LIRC");
        return kExitProblems;
    }
    if (port < 0) return UsageError("port", "'" + args.positional[0] + "' is not a port; give COM1 to COM4");
    for (const char* flag : {"--address", "--socket"})
        if (args.Has(flag)) {
            Error("port", std::string(flag) +
                              " sets where the LIRC driver finds its server, and the current driver is '" +
                              SavedDriverName(identSaved ? savedIdent : std::string()) +
                              "'; select it first: tovarra driver LIRC");
            return kExitProblems;
        }
    if (args.Has("--device")) {
        const std::string device = args.Value("--device");
        if (device.empty()) return UsageError("port", "--device needs the path of a device");
        const int mapped = MapPortToDevice("port", port, device);
        if (mapped != kExitOk) return mapped;
    }
    Session s("port");
    IReceiver* r = s.get();
    if (r == nullptr) return kExitModule;
    if (!IsIRManCurrent(r)) {
        ULONG current = 0;
        r->GetDriver(&current);
        Error("port", "the current driver is '" + DriverName(r, current) +
                          "', which has no port; select the IRMan driver first: tovarra driver IRMan");
        const std::string settings = SettingsFile();
        const std::string unreadable = WhyNotReadable(settings, platform::files::kSettingsFileSizeLimit);
        if (!unreadable.empty())
            Error("port", "the settings file " + settings + " cannot be read: " + unreadable +
                              "; no driver choice is kept until it can");
        return kExitProblems;
    }
    const HRESULT hr = r->SetDriverOption(static_cast<ULONG>(port));
    if (FAILED(hr)) {
        Error("port", "cannot select COM" + std::to_string(port + 1) + ": " + HResultText(hr));
        return kExitModule;
    }
    // The driver restarts on the port the settings hold, so a port that was not saved was not
    // selected either; SetDriverOption answers S_OK all the same.
    ULONG saved = 0;
    if (FAILED(r->GetDriverOption(&saved)) || saved != static_cast<ULONG>(port)) {
        Error("port", ComName(port) + " was not selected: " + SettingsNotWrittenText());
        return kExitProblems;
    }
    return ShowStatus("port", r);
}

int RunStatus(const Args& args) {
    if (!args.positional.empty()) return UsageError("status", "no arguments expected");
    std::string saved;
    if (!args.Has("--probe") && SavedDriverIdent(&saved) && saved == kIdentIRMan) return ShowSavedIRMan();
    // Any other driver opens nothing: the receiver itself reports it.
    Session s("status");
    IReceiver* r = s.get();
    if (r == nullptr) return kExitModule;
    return ShowStatus("status", r);
}

}  // namespace cli
