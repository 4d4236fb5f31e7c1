// Finding the module library: the option, the environment, then beside the program (where the
// build places it: TOVARRA_MODULE_IN_LIB, else TOVARRA_MODULE_BESIDE, both relative to it).
#include "tools/cli/module_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/file_store.h"
#include "platform/path_access.h"
#include "platform/program_path.h"

namespace cli {

std::string ModulePath(const std::string& fromOption) {
    if (!fromOption.empty()) return fromOption;
    const char* env = std::getenv("TOVARRA_MODULE");
    if (env != nullptr && *env != '\0') return env;
    const std::string program = platform::ProgramPath();
    const std::string dir = program.empty() ? "." : platform::files::DirectoryOf(program);
    const std::string inLib = dir + "/" TOVARRA_MODULE_IN_LIB;
    if (platform::CheckAccess(inLib, platform::Access::Read) == platform::AccessResult::Granted) {
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(inLib, ec);
        return ec ? inLib : real.string();
    }
    return dir + "/" TOVARRA_MODULE_BESIDE;
}

}  // namespace cli
