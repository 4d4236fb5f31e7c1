// Checks shared by the registry fuzz target and its regression test: whatever a registry file
// or a registration script holds, reading it never crashes, a file that reads is written back
// so that it reads the same, and a script either runs or is refused with a line number.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "module/registrar.h"
#include "tovarra/wintypes.h"

namespace registrycheck {

// One scratch directory per process, removed again at exit.
class Scratch {
public:
    Scratch() {
        char dir[] = "/tmp/tovarra-registry-check-XXXXXX";
        if (mkdtemp(dir) != nullptr) m_dir = dir;
        m_file = (m_dir.empty() ? std::string("/tmp") : m_dir) + "/registry-check.reg";
    }
    ~Scratch() {
        unlink(m_file.c_str());
        unlink((m_file + ".lock").c_str());
        if (!m_dir.empty()) rmdir(m_dir.c_str());
    }
    const std::string& File() const { return m_file; }

private:
    std::string m_dir;
    std::string m_file;
};

inline const std::string& ScratchFile() {
    static const Scratch scratch;
    return scratch.File();
}

inline void DumpKey(HKEY key, const std::string& path, std::vector<std::string>* out) {
    std::vector<char> buffer(16384);
    char* name = buffer.data();
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(buffer.size());
        DWORD type = 0, dataSize = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &dataSize) != ERROR_SUCCESS) break;
        std::string data(dataSize, '\0');
        nameSize = static_cast<DWORD>(buffer.size());
        RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<LPBYTE>(&data[0]), &dataSize);
        out->push_back(path + " value " + std::string(name, nameSize) + " type " + std::to_string(type) + " = " + data);
    }
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(buffer.size());
        if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::string child(name, nameSize);
        out->push_back(path + "\\" + child);
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) {
            out->push_back("cannot open " + path + "\\" + child);
            continue;
        }
        DumpKey(sub, path + "\\" + child, out);
        RegCloseKey(sub);
    }
}

// Everything in the registry, in order; false when the file does not read.
inline bool Dump(std::vector<std::string>* out) {
    out->clear();
    if (TovarraRegistryBeginUpdate() != ERROR_SUCCESS) return false;
    const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG};
    for (HKEY root : roots) DumpKey(root, std::to_string(reinterpret_cast<uintptr_t>(root)), out);
    TovarraRegistryEndUpdate(FALSE);
    return true;
}

inline bool WriteAll(const std::string& file, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Empty when all is well; otherwise what went wrong.
inline std::string Check(const uint8_t* data, size_t size) {
    const std::string& file = ScratchFile();
    setenv("TOVARRA_REGISTRY", file.c_str(), 1);
    std::fflush(stderr);

    // As a registry file: if it reads, saving it and reading again gives the same registry.
    if (!WriteAll(file, data, size)) return "cannot write " + file;
    std::vector<std::string> before, after;
    if (Dump(&before)) {
        if (TovarraRegistryBeginUpdate() != ERROR_SUCCESS) return "a file that read once does not read again";
        const char marker[] = "x";
        RegSetValueExA(HKEY_USERS, "registry check marker", 0, REG_SZ, reinterpret_cast<const BYTE*>(marker), 2);
        RegDeleteValueA(HKEY_USERS, "registry check marker");
        if (TovarraRegistryEndUpdate(TRUE) != ERROR_SUCCESS) return "saving failed";
        if (!Dump(&after)) return "the saved file does not read";
        if (before != after) return "the saved file reads differently";
    }

    // As a registration script, against an empty registry, nothing saved.
    unlink(file.c_str());
    if (TovarraRegistryBeginUpdate() != ERROR_SUCCESS) return "an empty registry does not read";
    com_server::Registrar registrar;
    registrar.AddReplacement("MODULE", com_server::DoubleQuotes("/opt/it's/libtovarra.so"));
    const std::string script(reinterpret_cast<const char*>(data), size);
    std::string error;
    const HRESULT hr = registrar.Register(script, &error);
    std::string problem;
    if (hr == E_FAIL && error.compare(0, 5, "line ") != 0) problem = "a refused script names no line: " + error;
    if (SUCCEEDED(hr)) registrar.Unregister(script, &error);
    TovarraRegistryEndUpdate(FALSE);
    return problem;
}

}  // namespace registrycheck
