// Reading a LIRC server's network address.
#include "drivers/lirc/lirc_address.h"

#include <cstdlib>

namespace lirc {

namespace {

bool ParsePort(const std::string& digits, uint16_t* port) {
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
    if (value == 0 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// A host a name lookup takes as it is: not empty, no blank or control character (a NUL would cut
// the name short where it is handed on as C text) and no bracket, which no host name or address
// holds (brackets only enclose an IPv6 address, and are not part of it).
bool IsHost(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '[' || c == ']') return false;
    }
    return true;
}

}  // namespace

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
    if (!IsHost(name)) return false;
    uint16_t value = kDefaultPort;
    if (!digits.empty() && !ParsePort(digits, &value)) return false;
    *host = name;
    *port = value;
    return true;
}

}  // namespace lirc
