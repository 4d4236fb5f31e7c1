// What the LIRC endpoint parser promises for any text (TOVARRA_LIRC_ADDRESS, a saved address),
// shared by the fuzz target and the regression test: an address it accepts has a host that a
// name lookup takes as it is (not empty, no blank, control character or bracket, so no NUL that
// would cut it short) and a port of 1 to 65535, the default one when none is given; and the
// endpoint written back as text ("[v6]:port" for a host with a colon, "host:port" otherwise)
// reads as the same endpoint. A refused text leaves the outputs as they were.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/lirc/lirc_endpoint.h"

namespace lircendpointcheck {

inline std::string Format(const std::string& host, uint16_t port) {
    const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return shown + ":" + std::to_string(port);
}

// Empty when all is well, else what went wrong.
inline std::string Check(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string host = "unchanged";
    uint16_t port = 1;
    if (!lirc::ParseAddress(text, &host, &port)) {
        if (host != "unchanged" || port != 1) return "a refused address changed the outputs";
        return std::string();
    }
    if (host.empty()) return "an accepted address has no host";
    for (const char c : host) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ' ') return "an accepted host holds a blank or control character";
        if (c == '[' || c == ']') return "an accepted host holds a bracket: " + host;
    }
    if (port == 0) return "an accepted address has port 0";
    // Without a port after the host (or after the brackets), the default one.
    const bool bracketed = text[0] == '[';
    const bool portGiven = bracketed ? text.back() != ']' : text.find(':') != std::string::npos && host != text;
    if (!portGiven && port != lirc::kDefaultPort) return "an address without a port did not get the default one";

    const std::string again = Format(host, port);
    std::string host2;
    uint16_t port2 = 0;
    if (!lirc::ParseAddress(again, &host2, &port2)) return "the endpoint written back does not read: " + again;
    if (host2 != host || port2 != port) return "the endpoint written back reads differently: " + again;
    // A bracketed address written back without its port reads the same too.
    if (host.find(':') != std::string::npos) {
        if (!lirc::ParseAddress("[" + host + "]", &host2, &port2) || host2 != host || port2 != lirc::kDefaultPort)
            return "the bracketed host alone does not read back: " + host;
    }
    return std::string();
}

}  // namespace lircendpointcheck
