// Test helper on the registry named by TOVARRA_REGISTRY. Exit status 0 when all succeeded.
//   registry_writer PREFIX COUNT: writes COUNT keys HKCU\Software\Writer\PREFIX\<i> (value
//     n = PREFIX<i>), one change at a time.
//   registry_writer MODE FROM TO: changes the file's bytes behind the registry's back, the first
//     FROM made TO (of the same length, so the size stays): MODE in-place writes them into the
//     file itself, in-place-keep-time does so and then puts the modification time back as it
//     was, rename-over writes a new file beside it and renames it over the old one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tovarra/wintypes.h"

namespace {

int WriteKeys(const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) {
        HKEY key = nullptr;
        const std::string path = "Software\\Writer\\" + prefix + "\\" + std::to_string(i);
        if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return 1;
        const std::string value = prefix + std::to_string(i);
        const LSTATUS status = RegSetValueExA(key, "n", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                              static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) return 1;
    }
    return 0;
}

bool WriteAll(int fd, const std::string& text, off_t offset) {
    return pwrite(fd, text.data(), text.size(), offset) == static_cast<ssize_t>(text.size());
}

int ChangeBytes(const std::string& mode, const std::string& from, const std::string& to) {
    const char* file = getenv("TOVARRA_REGISTRY");
    if (file == nullptr || from.size() != to.size()) return 2;
    std::string text;
    if (FILE* in = std::fopen(file, "rb")) {
        char buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
        std::fclose(in);
    }
    const size_t at = text.find(from);
    if (at == std::string::npos) return 1;
    struct stat before;
    if (stat(file, &before) != 0) return 1;
    if (mode == "rename-over") {
        text.replace(at, to.size(), to);
        const std::string temp = std::string(file) + ".editor";
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return 1;
        const bool written = WriteAll(fd, text, 0);
        close(fd);
        return written && rename(temp.c_str(), file) == 0 ? 0 : 1;
    }
    if (mode != "in-place" && mode != "in-place-keep-time") return 2;
    const int fd = open(file, O_WRONLY);
    if (fd < 0) return 1;
    bool ok = WriteAll(fd, to, static_cast<off_t>(at));
    if (ok && mode == "in-place-keep-time") {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ok = futimens(fd, times) == 0;
    }
    close(fd);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return WriteKeys(argv[1], std::atoi(argv[2]));
    if (argc == 4) return ChangeBytes(argv[1], argv[2], argv[3]);
    return 2;
}
