// Test helper: writes COUNT keys HKCU\Software\Writer\PREFIX\<i> (value n = PREFIX<i>) into the
// registry named by TOVARRA_REGISTRY, one change at a time. Exit status 0 when all succeeded.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tovarra/wintypes.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string prefix = argv[1];
    const int count = std::atoi(argv[2]);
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
