// Port names and devices, through the platform's COM-port map.
#include "tools/cli/ports.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "drivers/irman/older_port_map.h"
#include "platform/environment.h"
#include "platform/file_path.h"
#include "platform/serial_device_check.h"
#include "platform/serial_port_map.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"
#include "tools/cli/error_text.h"
#include "tools/cli/store_check.h"
#include "tovarra/host.h"

namespace cli {

namespace {

// A device path as it means the same from anywhere.
std::string AbsoluteDevice(const std::string& device) {
    // Only the text of the path is worked on: "../ttyS1" given in /dev/pts becomes /dev/ttyS1, and
    // a symbolic link keeps its own name instead of being replaced by its target. When the path
    // cannot be made absolute, the text is used as it was given.
    std::error_code ec;
    std::string path = platform::FsName(std::filesystem::absolute(platform::FsPath(device), ec).lexically_normal());
    if (ec || path.empty()) path = device;
    return path;
}

}  // namespace

// Strips the decorations one after the other and then accepts a single digit: "com2:" loses its
// colon, then its prefix, and "2" gives 1. Empty text, "COM5" and "COM12" all end in -1, the last
// because only a text of exactly four characters loses the prefix.
int ParsePort(const std::string& text) {
    std::string t = text;
    if (!t.empty() && t.back() == ':') t.pop_back();
    // The casts matter: std::toupper is undefined for a negative char other than EOF, which a byte
    // above 127 can be.
    if (t.size() == 4 && std::toupper(static_cast<unsigned char>(t[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(t[1])) == 'O' && std::toupper(static_cast<unsigned char>(t[2])) == 'M')
        t = t.substr(3);
    if (t.size() == 1 && t[0] >= '1' && t[0] <= '4') return t[0] - '1';
    return -1;
}

// The index is not checked, so -1 would give "COM0"; callers must deal with a failed ParsePort
// first.
std::string ComName(int optionIndex) { return "COM" + std::to_string(optionIndex + 1); }

std::string PortDevicePath(int optionIndex) { return platform::SerialDevicePath(ComName(optionIndex).c_str()); }

std::string PortWithDevice(int optionIndex) { return ComName(optionIndex) + " (" + PortDevicePath(optionIndex) + ")"; }

namespace {

// What to do when COMn stands for the wrong device: the variable that names it, or the map.
std::string RenameAdvice(int optionIndex) {
    // The variable is looked at before the map because it wins over the map: while it is set,
    // advice to record another device with 'tovarra port' would change nothing. A variable set to
    // empty text counts as not set.
    const std::string com = ComName(optionIndex);
    const char* variable = std::getenv(("TOVARRA_" + com).c_str());
    if (variable != nullptr && *variable != '\0') return "set TOVARRA_" + com + " to the receiver's device";
    if (!platform::SerialPortsAreMapped()) return "choose the port the receiver is on";
    return "name the receiver's device: tovarra port " + com + " --device PATH";
}

// What a device that cannot carry a serial line is not: where COMn is the system's own name, a
// serial port; where COMn stands for a device file, a terminal (a serial line there is a tty).
std::string NotSerialText() { return platform::SerialPortsAreMapped() ? "not a terminal" : "not a serial port"; }

// Turns one finished check into a sentence and does not look at the device again. `failed` matters
// only for an Available device: with false the result is empty, meaning no problem, and with true
// the missing handshake answer is the reason left.
std::string ProblemText(int optionIndex, const platform::SerialDeviceCheck& check, bool failed) {
    const std::string com = ComName(optionIndex);
    const std::string port = com + " (" + check.device + ")";
    // Where COMn is the system's own name, it stands for nothing else.
    const std::string standsFor =
        platform::SerialPortsAreMapped() ? com + " stands for " + check.device + ", which" : com;
    // There is no default label: Available leaves through break, and the other states listed
    // return their own text.
    switch (check.state) {
        case platform::SerialDeviceState::Unnamed: return com + " stands for no device; " + RenameAdvice(optionIndex);
        case platform::SerialDeviceState::Missing:
            return standsFor + " does not exist; plug the receiver in, or " + RenameAdvice(optionIndex);
        case platform::SerialDeviceState::Denied:
            return port + ": no permission to open it for reading and writing; ask for access to it" +
                   (platform::SerialPortsAreMapped() ? " (on Debian: membership of the dialout group)" : "");
        case platform::SerialDeviceState::NotTerminal:
            return standsFor + " is " + NotSerialText() + ", so no serial receiver can be on it; " +
                   RenameAdvice(optionIndex);
        case platform::SerialDeviceState::InUse:
            return port + " is in use by another program" + (check.holder.empty() ? "" : ": " + check.holder) +
                   "; stop it, or choose another port";
        case platform::SerialDeviceState::Available: break;
    }
    if (!failed) return std::string();
    return "no receiver answers on " + port +
           ": the device did not answer the handshake; check that the receiver is plugged into this port";
}

}  // namespace

std::string WhyPortFails(int optionIndex) {
    const std::string com = ComName(optionIndex);
    // The true asks for the check that briefly opens the device, which fits here because the
    // receiver has already failed to use the port.
    return ProblemText(optionIndex, platform::CheckSerialDevice(com.c_str(), true), true);
}

namespace {

// The finding of a "device:" line for what a look found.
std::string Finding(const std::string& com, const platform::SerialDeviceCheck& check) {
    // Empty text means Available. Both callers rely on that and put in their own wording, since
    // only they know whether a handshake has been tried.
    switch (check.state) {
        case platform::SerialDeviceState::Unnamed: return "none (" + com + " stands for no device)";
        case platform::SerialDeviceState::Missing: return "no such device";
        case platform::SerialDeviceState::Denied: return "present, no permission to open it";
        case platform::SerialDeviceState::NotTerminal: return "present, " + NotSerialText();
        case platform::SerialDeviceState::InUse:
            return "present, in use by " + (check.holder.empty() ? std::string("another program") : check.holder);
        case platform::SerialDeviceState::Available: break;
    }
    return std::string();
}

}  // namespace

DeviceLook LookAfterFailure(int optionIndex) {
    const std::string com = ComName(optionIndex);
    // One check feeds both texts, so the finding and the problem cannot contradict each other if
    // the device changes in the meantime.
    const platform::SerialDeviceCheck check = platform::CheckSerialDevice(com.c_str(), true);
    DeviceLook look;
    look.finding = Finding(com, check);
    if (look.finding.empty()) look.finding = "present, no answer to the handshake";
    look.problem = ProblemText(optionIndex, check, true);
    return look;
}

DeviceLook LookAtPort(int optionIndex) {
    const std::string com = ComName(optionIndex);
    // With false the device is not opened, so a free port is reported as free without any claim
    // that a receiver is on it.
    const platform::SerialDeviceCheck check = platform::CheckSerialDevice(com.c_str(), false);
    DeviceLook look;
    look.finding = Finding(com, check);
    if (check.state == platform::SerialDeviceState::Available)
        look.finding = "present, free (not opened: 'tovarra status --probe' opens it and asks the receiver)";
    // A port in use is what a running host looks like: only the others keep any receiver off it.
    if (check.state != platform::SerialDeviceState::InUse) look.problem = ProblemText(optionIndex, check, false);
    return look;
}

int MapPortToDevice(const std::string& command, int optionIndex, const std::string& device) {
    const std::string com = ComName(optionIndex);
    // Refused before anything is imported or recorded, so the registry stays untouched on such a
    // system.
    if (!platform::SerialPortsAreMapped()) {
        Error(command, "this system names its serial ports itself; " + com + " needs no device");
        return kExitProblems;
    }
    const std::string path = AbsoluteDevice(device);
    const std::string registry = tovarra::RegistryLocation();
    // An older [Ports] section is brought over first: once the map exists it is never read again.
    irman::ImportOlderPortMap();
    // The result is a system error code with 0 for success, which is why SystemErrorText can
    // explain it.
    const long status = platform::SetSerialDeviceMapping(com.c_str(), path);
    if (status != 0) {
        Error(command, "cannot record " + com + " = " + path + " in the registry file " + registry + ": " +
                           SystemErrorText(status));
        return kExitProblems;
    }
    Console out;
    out.Line("mapped " + com + " to " + path + " in the registry file " + registry);
    // The environment still comes first for this program and whatever it starts.
    const std::string used = PortDevicePath(optionIndex);
    if (used != path) Error(command, "TOVARRA_" + com + " is set, so " + com + " stands for " + used + " while it is");
    return kExitOk;
}

// `*port` is written only on success and must not be null. The work is done in the process
// environment, so it has to come before the port is opened.
int UseDeviceForThisRun(const std::string& command, const std::string& portOption, const std::string& device,
                        std::string* port) {
    if (device.empty()) return UsageError(command, "--device needs the path of a device");
    // Index 0 is COM1, the choice when neither the option nor the settings name a port.
    int index = 0;
    if (!portOption.empty()) {
        // A port that was given but cannot be parsed ends the command; falling back to the saved
        // port would redirect one the user did not ask for.
        index = ParsePort(portOption);
        if (index < 0) return UsageError(command, "'" + portOption + "' is not a port; give COM1 to COM4");
    } else {
        const int saved = SavedIRManPort();
        if (saved >= 0) index = saved;
    }
    const std::string com = ComName(index);
    if (!platform::SerialPortsAreMapped()) {
        Error(command, "this system names its serial ports itself; give the port with --port COMn");
        return kExitProblems;
    }
    const std::string path = AbsoluteDevice(device);
    // For index 1 this sets TOVARRA_COM2, the same name RenameAdvice looks up, so later advice in
    // this run speaks of the variable and not of the map.
    if (!platform::SetEnvironmentValue("TOVARRA_" + com, path)) {
        Error(command, "cannot set TOVARRA_" + com + " for this run");
        return kExitProblems;
    }
    // Printed through Error although the call succeeds; the exit status, not this message, tells
    // the caller how it went.
    Error(command,
          com + " stands for " + path + " for this run ('tovarra port " + com + " --device " + path + "' keeps it)");
    *port = com;
    return kExitOk;
}

}  // namespace cli
