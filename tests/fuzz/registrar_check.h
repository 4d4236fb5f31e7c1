// What the registrar promises for any registration script, shared by the fuzz target and the
// regression test: describing a script reads it as registering would and writes nothing; a
// script it accepts names keys by paths of non-empty names (no empty path, no leading, trailing
// or doubled backslash, no NUL, which the registry's C text would cut short) and values by names
// without a NUL; a script it refuses gets a message naming a line of the script, and registering
// it is refused with the same message before the registry is touched.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "module/registrar.h"

namespace registrarcheck {

inline bool IsKeyPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    return path.front() != '\\' && path.back() != '\\' && path.find("\\\\") == std::string::npos;
}

// The script's own lines: 1 to the number of line feeds plus one.
inline bool NamesALine(const std::string& error, const std::string& script) {
    if (error.compare(0, 5, "line ") != 0) return false;
    size_t at = 5;
    unsigned long line = 0;
    while (at < error.size() && at < 16 && error[at] >= '0' && error[at] <= '9') line = line * 10 + (error[at++] - '0');
    const size_t lines = static_cast<size_t>(std::count(script.begin(), script.end(), '\n')) + 1;
    return at > 5 && error.compare(at, 2, ": ") == 0 && line >= 1 && line <= lines;
}

// Empty when all is well, else what went wrong. `registryTouched` says whether anything has
// been written to (or read from) the registry since the check began.
inline std::string Check(const uint8_t* data, size_t size, const std::function<bool()>& registryTouched) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    com_server::Registrar registrar;
    registrar.AddReplacement("MODULE", com_server::DoubleQuotes("/opt/it's/libtovarra.so"));
    std::vector<com_server::ScriptKey> keys;
    std::string error;
    const HRESULT hr = registrar.Describe(script, &keys, &error);
    std::vector<platform::ChangedKey> changed;
    std::string changedError;
    const HRESULT changedHr = registrar.ChangedKeys(script, &changed, &changedError);
    if (registryTouched()) return "describing a script touched the registry";
    if (hr != changedHr || error != changedError) return "Describe and ChangedKeys read the script differently";
    if (hr == E_FAIL) {
        if (!NamesALine(error, script)) return "a refused script names no line of it: " + error;
        if (!keys.empty() || !changed.empty()) return "a refused script described keys";
        std::string registerError;
        if (registrar.Register(script, &registerError) != E_FAIL || registerError != error)
            return "registering a refused script was not refused alike: " + registerError;
        if (registryTouched()) return "registering a refused script touched the registry";
        return std::string();
    }
    if (hr != S_OK) return "Describe gave " + std::to_string(hr);
    for (size_t i = 0; i < keys.size(); ++i) {
        const com_server::ScriptKey& key = keys[i];
        if (key.root == nullptr) return "a key without a root";
        if (!IsKeyPath(key.path)) return "a key path with an empty name: '" + key.path + "'";
        for (const com_server::ScriptValue& value : key.values)
            if (value.name.find('\0') != std::string::npos) return "a value name with a NUL below " + key.path;
        // Each key before its subkeys.
        if (key.hasSubkeys && (i + 1 >= keys.size() || keys[i + 1].root != key.root ||
                               keys[i + 1].path.compare(0, key.path.size() + 1, key.path + "\\") != 0))
            return "a key with subkeys is not followed by them: " + key.path;
    }
    for (const platform::ChangedKey& c : changed) {
        if (c.path.empty()) continue;  // named values straight below a root
        if (std::none_of(keys.begin(), keys.end(),
                         [&](const com_server::ScriptKey& k) { return k.root == c.root && k.path == c.path; }))
            return "a changed key that is not described: " + c.path;
    }
    return std::string();
}

}  // namespace registrarcheck
