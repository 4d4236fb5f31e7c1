// Finding the module library: the option, the environment, then relative to the program: the
// build tree's lib/ (TOVARRA_MODULE_IN_LIB), else the installed layout's (TOVARRA_MODULE_INSTALLED).
#include "tools/cli/module_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/file_path.h"
#include "platform/file_store.h"
#include "platform/path_access.h"
#include "platform/program_path.h"

namespace cli {

std::string ModulePath(const std::string& fromOption) {
    if (!fromOption.empty()) return fromOption;
    const std::string env = platform::files::PathFromEnvironment("TOVARRA_MODULE");
    if (!env.empty()) return env;
    const std::string program = platform::ProgramPath();
    const std::string dir = program.empty() ? "." : platform::files::DirectoryOf(program);
    // Neither there: the installed path, for the error message.
    const std::string candidates[] = {dir + "/" TOVARRA_MODULE_IN_LIB, dir + "/" TOVARRA_MODULE_INSTALLED};
    for (const std::string& path : candidates) {
        if (platform::CheckAccess(path, platform::Access::Read) != platform::AccessResult::Granted) continue;
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(platform::FsPath(path), ec);
        return ec ? path : platform::FsName(real);
    }
    return candidates[1];
}

}  // namespace cli
