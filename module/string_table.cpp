// The module's string table as linked data, for platforms whose images carry no resources.
#include "module/resource.h"
#include "platform/posix/string_table.h"

namespace platform {

const ResourceString* ModuleStringTable(unsigned* count) {
#define TOVARRA_STRING(id, text) {id, text},
    static const ResourceString table[] = {
#include "drivers/driver_strings.inc"
    };
#undef TOVARRA_STRING
    *count = sizeof(table) / sizeof(table[0]);
    return table;
}

}  // namespace platform
