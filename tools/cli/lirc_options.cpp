// The LIRC driver's options and endpoints through IReceiver and the settings, and the reasons a
// server cannot be used, told from the driver's status texts.
#include "tools/cli/lirc_options.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "drivers/lirc/lirc_endpoint.h"
#include "hostlibs/gorvik/gorvik.h"
#include "platform/file_path.h"
#include "tools/cli/bstr.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/driver_lookup.h"
#include "tools/cli/driver_texts.h"
#include "tools/cli/status_listener.h"
#include "tools/cli/store_check.h"

namespace cli {

namespace {

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

const char* VariableOf(uint32_t option) {
    return option == lirc::kOptionLocal ? lirc::kSocketVariable : lirc::kAddressVariable;
}

// The value of the option's variable when it is set and not empty (it wins over the settings).
std::string VariableValue(uint32_t option) {
    const char* set = std::getenv(VariableOf(option));
    return set != nullptr ? set : "";
}

// " (TOVARRA_LIRC_ADDRESS sets it for this run)" when the variable decides the endpoint.
std::string FromVariable(uint32_t option) {
    if (VariableValue(option).empty()) return std::string();
    return std::string(" (") + VariableOf(option) + " sets it for this run)";
}

// What to run to point the driver at another server of the option's kind.
std::string HowToChoose(uint32_t option) {
    const std::string command =
        option == lirc::kOptionLocal ? "tovarra port local --socket PATH" : "tovarra port network --address HOST:PORT";
    // The variable wins over what is saved: it is the one to change.
    if (!VariableValue(option).empty())
        return "set " + std::string(VariableOf(option)) + " to the server's, or unset it and save one: " + command;
    return command;
}

// The reason in a status of the form "TEXT ENDPOINT (reason)", or empty when it is not one. The
// reason may hold parentheses of its own ("not an address (host:port)").
std::string ReasonIn(const std::string& status, const std::string& text, const std::string& endpoint) {
    const std::string start = text + " " + endpoint + " (";
    if (!StartsWith(status, start) || status.size() <= start.size() || status.back() != ')') return std::string();
    return status.substr(start.size(), status.size() - start.size() - 1);
}

}  // namespace

int FindLircDriver(IReceiver* receiver) { return FindDriverNamed(receiver, DriverText(IDS_LIRC_NAME)); }

bool IsLircCurrent(IReceiver* receiver) { return IsCurrentDriver(receiver, FindLircDriver(receiver)); }

int ParseDriverOption(IReceiver* receiver, const std::string& text) {
    ULONG count = 0;
    if (text.empty() || FAILED(receiver->GetNumDriverOptions(&count))) return -1;
    const std::vector<ULONG> matches = MatchNames(text, count, [&](ULONG i) {
        BSTR name = nullptr;
        return SUCCEEDED(receiver->GetDriverOptionInfo(i, &name)) ? TakeBstr(name) : std::string();
    });
    return matches.size() == 1 ? static_cast<int>(matches[0]) : -1;
}

bool LooksLikeLircOption(const std::string& text) {
    if (text.empty()) return false;
    for (const char* name : lirc::kOptionNames)
        if (StartsWith(Lower(name), Lower(text))) return true;
    return false;
}

std::string LircEndpointText(uint32_t option) {
    lirc::Endpoint endpoint;
    std::string problem;
    lirc::ResolveEndpoint(option, &endpoint, &problem);
    return endpoint.text;
}

std::string WhyLircFails(uint32_t option, const std::string& status) {
    // A value edited by hand: the driver keeps it and looks for no server at all.
    if (option >= lirc::kOptionCount)
        return std::string("the saved option (\"") + lirc::kOptionKey +
               "\"=" + std::to_string(static_cast<int32_t>(option)) + " in [" + lirc::kSection +
               "]) is none of the driver's; choose one: tovarra port local|network";
    const std::string endpoint = LircEndpointText(option);
    if (status == kStatusLircNoLocalSockets)
        return "this system has no local sockets, so no lircd socket can be reached; use a server over TCP: "
               "tovarra port network";
    if (StartsWith(status, kStatusLircBadEndpoint))
        return "'" + endpoint + "'" + FromVariable(option) + " cannot be used (" +
               ReasonIn(status, kStatusLircBadEndpoint, endpoint) + "); give another: " + HowToChoose(option);
    const std::string reason = ReasonIn(status, kStatusLircNoServer, endpoint);
    const std::string server = option == lirc::kOptionLocal ? "lircd" : "lircd or a WinLIRC-style server";
    return "nothing answers at " + endpoint + FromVariable(option) + (reason.empty() ? "" : ": " + reason) +
           "; start " + server + " there, or point the driver at the one running: " + HowToChoose(option);
}

int SaveLircEndpoint(const std::string& command, uint32_t option, const std::string& value) {
    const bool local = option == lirc::kOptionLocal;
    std::string text = value;
    if (local) {
        std::error_code ec;
        const std::string absolute =
            platform::FsName(std::filesystem::absolute(platform::FsPath(value), ec).lexically_normal());
        if (!ec && !absolute.empty()) text = absolute;
    }
    const char* key = local ? lirc::kSocketKey : lirc::kAddressKey;
    std::string saved;
    if (!GV_SetTStringA(lirc::kSection, key, &text) || !GV_GetTStringA(lirc::kSection, key, &saved) || saved != text) {
        Error(command, std::string("the ") + (local ? "socket " : "address ") + text +
                           " was not saved: " + SettingsNotWrittenText());
        return kExitProblems;
    }
    Console out;
    out.Line(std::string(local ? "local socket " : "network address ") + text + " saved (\"" + key + "\" in [" +
             lirc::kSection + "] of " + SettingsFile() + ")");
    if (!VariableValue(option).empty())
        Error(command, std::string(VariableOf(option)) + " is set (" + VariableValue(option) +
                           "), so programs that have it in their environment use it instead");
    return kExitOk;
}

int UseLirc(const std::string& command, IReceiver* receiver, StatusListener* status) {
    receiver->RegisterDriverStatusCallback(status->Address());
    status->SettleAfterStart(receiver, kSettleMs);
    if (receiver->InitOK() == S_OK) return kExitOk;
    // No report is coming for what happened before the listener was there: the state is shown.
    status->ShowCurrent(receiver);
    ULONG option = 0;
    receiver->GetDriverOption(&option);
    BSTR text = nullptr;
    receiver->GetDriverStatus(&text);
    Error(command, WhyLircFails(option, TakeBstr(text)));
    return kExitDevice;
}

}  // namespace cli
