// Program arguments on Windows: the wide command line, split as the C runtime splits it, each
// argument as UTF-8.
#include "platform/program_arguments.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/win32/wide_names.h"

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    const std::vector<std::string> given(argv, argv + argc);
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return given;
    std::vector<std::string> arguments;
    bool whole = count == argc;
    for (int i = 0; whole && i < count; ++i) {
        std::string argument;
        whole = Utf8Name(wide[i], wcslen(wide[i]), &argument);
        arguments.push_back(std::move(argument));
    }
    LocalFree(wide);
    return whole ? arguments : given;
}

}  // namespace platform
