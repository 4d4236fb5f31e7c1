// The module's image on POSIX: dladdr on one of its own functions, made absolute, because a
// library loaded by a relative name reports that relative name.
#include "platform/module_image.h"

#include <dlfcn.h>
#include <stdlib.h>

namespace platform {

std::string ModuleFilePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ModuleFilePath), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0')
        return std::string();
    std::string path = info.dli_fname;
    if (char* full = realpath(info.dli_fname, nullptr)) {
        path = full;
        free(full);
    }
    return path;
}

std::string ModuleRegistrationPath(const std::string& modulePath) { return modulePath; }

}  // namespace platform
