// Reading a script: its text line by line, and the file it comes from.
#include "tools/irman_sim/sim_script_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "tools/irman_sim/sim_output.h"

namespace irmansim {

// Splits a script at line feeds, lets ParseLine judge each piece, and collects actions and
// problems separately, both with line numbers counted from 1. A bad line does not stop the
// reading, so one run reports the problems of the whole script. ReadScriptFile loads the file into
// memory, passes the text through and prints the problems; *out may hold the good lines even when
// the result is false, so callers must check it.
bool ReadScriptText(const std::string& text, const KeyCodes* keys, std::vector<ScriptLine>* out,
                    std::vector<ScriptProblem>* problems) {
    bool ok = true;
    unsigned number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++number;
        Action action;
        std::string error;
        switch (ParseLine(std::string_view(text).substr(start, end - start), keys, &action, &error)) {
            case LineKind::Empty: break;
            case LineKind::Action: out->push_back({std::move(action), number}); break;
            case LineKind::Error:
                problems->push_back({number, std::move(error)});
                ok = false;
                break;
        }
        // Steps over the line feed. When the last line has none, end is text.size(), so start
        // passes the end and the loop stops.
        start = end + 1;
    }
    return ok;
}

bool ReadScriptFile(const std::string& program, const std::string& path, const KeyCodes* keys,
                    std::vector<ScriptLine>* out) {
    std::error_code ec;
    // Asked first because on some systems a directory opens like a file and fails only when read.
    if (std::filesystem::is_directory(path, ec)) {
        SayError(program, "%s: is a directory, not a script\n", path.c_str());
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SayError(program, "%s: cannot open: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<ScriptProblem> problems;
    const bool ok = ReadScriptText(text.str(), keys, out, &problems);
    for (const ScriptProblem& problem : problems)
        SayError(program, "%s:%u: %s\n", path.c_str(), problem.line, problem.message.c_str());
    if (in.bad()) {
        SayError(program, "%s: read failed\n", path.c_str());
        return false;
    }
    return ok;
}

}  // namespace irmansim
