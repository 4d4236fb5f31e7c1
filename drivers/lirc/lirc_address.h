// The text of a network address of a LIRC server, as TOVARRA_LIRC_ADDRESS and the saved setting
// give it, read into a host and a port: a pure function of the text, with no settings or
// environment behind it.
#pragma once

#include <cstdint>
#include <string>

namespace lirc {

constexpr uint16_t kDefaultPort = 8765;

// Reads "host:port", "host" (the default port), "[v6 address]:port", "[v6 address]" or a bare
// IPv6 address (more than one colon, the default port). The host must not be empty and holds no
// blank, control character or bracket. False, with *host and *port left as they were, when the
// text is none of these.
bool ParseAddress(const std::string& text, std::string* host, uint16_t* port);

}  // namespace lirc
