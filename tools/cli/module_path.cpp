// Finding the module library: the option, the environment, then beside the program.
#include "tools/cli/module_path.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace cli {

namespace {

std::string ExecutableDir() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::string ModulePath(const std::string& fromOption) {
    if (!fromOption.empty()) return fromOption;
    const char* env = getenv("TOVARRA_MODULE");
    if (env != nullptr && *env != '\0') return env;
    const std::string dir = ExecutableDir();
    const std::string inLib = dir + "/../lib/libtovarra.so";
    if (access(inLib.c_str(), R_OK) == 0) {
        char real[PATH_MAX];
        if (realpath(inLib.c_str(), real) != nullptr) return real;
        return inLib;
    }
    return dir + "/libtovarra.so";
}

}  // namespace cli
