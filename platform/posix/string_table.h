// The string table linked into the module, found by the POSIX resource lookup.
#pragma once

namespace platform {

struct ResourceString {
    unsigned id;
    const char* text;
};

const ResourceString* ModuleStringTable(unsigned* count);

}  // namespace platform
