// The module's data resources on POSIX, linked in as data: the registration script as written,
// and as the type library the interface description it is compiled from.
#include <cstring>

#include "module/module_resources.h"
#include "module/resource.h"
#include "module/posix/embedded_resources.h"

bool LoadModuleResource(const char* type, unsigned id, std::string* data) {
    struct Entry {
        const char* type;
        unsigned id;
        const unsigned char* text;
    };
    static const Entry entries[] = {
        {RT_REGISTRY_NAME, IDR_RECEIVER, kEmbeddedReceiverRgs},
        {RT_TYPELIB_NAME, IDR_TYPELIB, kEmbeddedTovarraIdl},
    };
    for (const auto& entry : entries) {
        if (entry.id == id && std::strcmp(entry.type, type) == 0) {
            *data = reinterpret_cast<const char*>(entry.text);
            return true;
        }
    }
    return false;
}
