// Resource strings on POSIX: the module's instance is found once with dladdr on one of its own
// functions; its string table is read into a zero-filled buffer as LoadStringA does.
#include "platform/resources.h"

#include <dlfcn.h>

#include <cstring>

#include "platform/posix/string_table.h"

namespace platform {
namespace {

const void* ModuleInstance() {
    static const void* const instance = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void*>(&LoadResourceString), &info) == 0) return static_cast<const void*>(nullptr);
        return static_cast<const void*>(info.dli_fbase);
    }();
    return instance;
}

// LoadStringA's contract: copies at most size-1 characters, terminates, returns the length.
int LoadStringFrom(const void* instance, unsigned id, char* buffer, int size) {
    if (instance == nullptr || size <= 0) return 0;
    unsigned count = 0;
    const ResourceString* table = ModuleStringTable(&count);
    for (unsigned i = 0; i < count; ++i) {
        if (table[i].id != id) continue;
        size_t n = std::strlen(table[i].text);
        if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
        std::memcpy(buffer, table[i].text, n);
        buffer[n] = '\0';
        return static_cast<int>(n);
    }
    return 0;
}

}  // namespace

std::string LoadResourceString(unsigned id) {
    char buffer[kResourceStringChars] = {};
    LoadStringFrom(ModuleInstance(), id, buffer, static_cast<int>(kResourceStringChars));
    return std::string(buffer);
}

}  // namespace platform
