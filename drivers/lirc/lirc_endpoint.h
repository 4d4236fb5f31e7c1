// Where the LIRC driver finds its server: the option chosen (the local lircd socket or a network
// address), the endpoints kept in the driver's settings section, and the variables that override
// them.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/driver_settings.h"
#include "drivers/lirc/lirc_address.h"

namespace lirc {

constexpr uint32_t kOptionLocal = 0;
constexpr uint32_t kOptionNetwork = 1;
constexpr uint32_t kOptionCount = 2;
// The options' names, as the driver reports them and a user chooses them.
constexpr const char* kOptionNames[kOptionCount] = {"Local lircd", "Network"};

constexpr const char* kSection = driver_settings::kLircSection;
constexpr const char* kOptionKey = driver_settings::kLircOptionKey;
constexpr const char* kSocketKey = driver_settings::kLircSocketKey;
constexpr const char* kAddressKey = driver_settings::kLircAddressKey;
constexpr const char* kSocketVariable = "TOVARRA_LIRC_SOCKET";
constexpr const char* kAddressVariable = "TOVARRA_LIRC_ADDRESS";

constexpr const char* kDefaultSocket = "/var/run/lirc/lircd";
constexpr const char* kDefaultAddress = "localhost:8765";

struct Endpoint {
    bool local = false;
    std::string path;  // local: the socket's path
    std::string host;  // network: a name or an address (an IPv6 one without its brackets)
    uint16_t port = 0;
    std::string text;  // as the user gave it, for status lines
};

// The saved option; without one, the local socket where the system has local sockets, the
// network otherwise.
uint32_t SavedOption();

// The endpoint of `option`: the variable's value when set and not empty, else the saved one, else
// the default. False (with *error saying why) when the option is none of the two or the
// address cannot be read; *endpoint still has its text.
bool ResolveEndpoint(uint32_t option, Endpoint* endpoint, std::string* error);

}  // namespace lirc
