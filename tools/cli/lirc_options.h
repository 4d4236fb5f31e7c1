// The LIRC driver's options as the tool names them (local, network), the servers' endpoints they
// stand for, and why a server cannot be used.
#pragma once

#include <cstdint>
#include <string>

#include "tovarra/tovarra.h"

namespace cli {

class StatusListener;

// The index of the LIRC driver in the receiver's list (found by its name), or -1.
int FindLircDriver(IReceiver* receiver);
bool IsLircCurrent(IReceiver* receiver);

// The current driver's option named by `text`: its index, or the start of its name with case
// ignored ("local", "Network", "net"); -1 when it names none or more than one.
int ParseDriverOption(IReceiver* receiver, const std::string& text);

// Whether `text` is the start of one of the LIRC driver's option names, as a user types them
// for `tovarra port` ("local", "network").
bool LooksLikeLircOption(const std::string& text);

// The endpoint the LIRC driver's option stands for on this run ("localhost:8765",
// "/var/run/lirc/lircd"), with where it comes from when a variable sets it.
std::string LircEndpointText(uint32_t option);

// Why the LIRC driver is not connected, from its status text: a whole sentence with what to do
// that does not repeat the status.
std::string WhyLircFails(uint32_t option, const std::string& status);

// Saves the endpoint of the option ("Network Address" or "Local Socket" in the driver's
// section) and reads it back; a relative socket path is made absolute. 0, or an exit status with
// the reason printed, naming `command`.
int SaveLircEndpoint(const std::string& command, uint32_t option, const std::string& value);

// Uses the LIRC driver, current already, as it is: the status listener is registered on it. 0
// when it is connected; else kExitDevice with its status shown and the reason printed.
int UseLirc(const std::string& command, IReceiver* receiver, StatusListener* status);

}  // namespace cli
