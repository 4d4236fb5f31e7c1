// COM port names, read alike on every system.
#include "platform/serial_port_map.h"

#include <cstring>

namespace platform {

long ComPortNumber(const char* name) {
    if (name == nullptr || std::strncmp(name, "COM", 3) != 0 || name[3] == '\0') return -1;
    long n = 0;
    for (const char* p = name + 3; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || n > 100000) return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

}  // namespace platform
