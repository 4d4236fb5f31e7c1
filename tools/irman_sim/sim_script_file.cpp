// Reading a script file line by line.
#include "tools/irman_sim/sim_script_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "tools/irman_sim/sim_output.h"

namespace irmansim {

bool ReadScriptFile(const std::string& program, const std::string& path, const KeyCodes* keys,
                    std::vector<ScriptLine>* out) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        SayError(program, "%s: is a directory, not a script\n", path.c_str());
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SayError(program, "%s: cannot open: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = true;
    std::string text;
    unsigned number = 0;
    while (std::getline(in, text)) {
        ++number;
        Action action;
        std::string error;
        switch (ParseLine(text, keys, &action, &error)) {
            case LineKind::Empty: break;
            case LineKind::Action: out->push_back({std::move(action), number}); break;
            case LineKind::Error:
                SayError(program, "%s:%u: %s\n", path.c_str(), number, error.c_str());
                ok = false;
                break;
        }
    }
    if (in.bad()) {
        SayError(program, "%s: read failed\n", path.c_str());
        return false;
    }
    return ok;
}

}  // namespace irmansim
