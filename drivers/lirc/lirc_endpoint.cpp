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

}  // namespace

uint32_t SavedOption() {
    int32_t value = 0;
    if (GV_GetIntA(kSection, kOptionKey, &value)) return static_cast<uint32_t>(value);
    return platform::StreamSocket::HasLocalSockets() ? kOptionLocal : kOptionNetwork;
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
