// Reading a script file line by line.
#include "tools/irman_sim/sim_script_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace irmansim {

// Parses each line into a fresh Action and appends the good ones to out with their line number. A
// bad line makes the result false, but reading goes on so that one run reports them all. out isn't
// cleared first and may hold actions even on false.
bool ReadScriptFile(const std::string& path, const KeyCodes* keys, std::vector<ScriptLine>* out) {
    std::error_code ec;
    // Opening a directory can succeed on some platforms and fail only at the first read.
    if (std::filesystem::is_directory(path, ec)) {
        fprintf(stderr, "%s: is a directory, not a script\n", path.c_str());
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "%s: cannot open: %s\n", path.c_str(), std::strerror(errno));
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
                fprintf(stderr, "%s:%u: %s\n", path.c_str(), number, error.c_str());
                ok = false;
                break;
        }
    }
    // End of file also stops the loop; bad() singles out a real read error.
    if (in.bad()) {
        fprintf(stderr, "%s: read failed\n", path.c_str());
        return false;
    }
    return ok;
}

}  // namespace irmansim
