// Choosing the LIRC driver's endpoint from its option, its settings and the environment.
#include "drivers/lirc/lirc_endpoint.h"

#include <cstdlib>

#include "hostlibs/gorvik/gorvik.h"
#include "platform/stream_socket.h"

namespace lirc {

namespace {

// The variable's value when it is set and not empty, else the saved value, else the default.
std::string Chosen(const char* variable, const char* key, const char* fallback) {
    const char* set = std::getenv(variable);
    if (set != nullptr && *set != '\0') return set;
    std::string saved;
    if (GV_GetTStringA(kSection, key, &saved) && !saved.empty()) return saved;
    return fallback;
}

bool ParsePort(const std::string& digits, uint16_t* port) {
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
    if (value == 0 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

uint32_t SavedOption() {
    int32_t value = 0;
    if (GV_GetIntA(kSection, kOptionKey, &value)) return static_cast<uint32_t>(value);
    return platform::StreamSocket::HasLocalSockets() ? kOptionLocal : kOptionNetwork;
}

bool ParseAddress(const std::string& text, std::string* host, uint16_t* port) {
    std::string name;
    std::string digits;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        name = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            digits = rest.substr(1);
            if (digits.empty()) return false;
        }
    } else {
        const size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            name = text;  // a bare IPv6 address: no port can follow it
        } else if (colon != std::string::npos) {
            name = text.substr(0, colon);
            digits = text.substr(colon + 1);
            if (digits.empty()) return false;
        } else {
            name = text;
        }
    }
    if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos) return false;
    uint16_t value = kDefaultPort;
    if (!digits.empty() && !ParsePort(digits, &value)) return false;
    *host = name;
    *port = value;
    return true;
}

bool ResolveEndpoint(uint32_t option, Endpoint* endpoint, std::string* error) {
    *endpoint = Endpoint();
    if (option == kOptionLocal) {
        endpoint->local = true;
        endpoint->path = Chosen(kSocketVariable, kSocketKey, kDefaultSocket);
        endpoint->text = endpoint->path;
        return true;
    }
    if (option != kOptionNetwork) {
        endpoint->text = "option " + std::to_string(option);
        *error = "no such option";
        return false;
    }
    endpoint->text = Chosen(kAddressVariable, kAddressKey, kDefaultAddress);
    if (!ParseAddress(endpoint->text, &endpoint->host, &endpoint->port)) {
        *error = "not an address (host:port)";
        return false;
    }
    return true;
}

}  // namespace lirc
