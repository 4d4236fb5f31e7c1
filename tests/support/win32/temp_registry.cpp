// The Windows temporary registry: predefined keys of this process overridden by keys of their
// own below HKEY_CURRENT_USER\Software\Tovarra Tests\<process and counter>.
#include "tests/support/temp_registry.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

namespace {

constexpr const char* kScratchRoot = "Software\\Tovarra Tests";

struct Root {
    HKEY key;
    const char* name;
};
const Root kRoots[] = {{HKEY_CURRENT_USER, "HKCU"}, {HKEY_LOCAL_MACHINE, "HKLM"}, {HKEY_CLASSES_ROOT, "HKCR"}};

}  // namespace

TempRegistry::TempRegistry() {
    static std::atomic<unsigned> counter{0};
    m_scratch = std::string(kScratchRoot) + "\\" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(counter.fetch_add(1));
    // Every stand-in is made below the real HKEY_CURRENT_USER before any root is overridden.
    HKEY stands[3] = {};
    for (size_t i = 0; i < 3; ++i) {
        const std::string path = m_scratch + "\\" + kRoots[i].name;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &stands[i],
                            nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot make the scratch registry key " + path);
    }
    for (size_t i = 0; i < 3; ++i) {
        const LSTATUS overridden = RegOverridePredefKey(kRoots[i].key, stands[i]);
        RegCloseKey(stands[i]);
        if (overridden != ERROR_SUCCESS) throw std::runtime_error("cannot override a predefined registry key");
    }
}

TempRegistry::~TempRegistry() {
    for (const Root& root : kRoots) RegOverridePredefKey(root.key, nullptr);
    RegDeleteTreeA(HKEY_CURRENT_USER, m_scratch.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, kScratchRoot);  // only once empty: other processes may use it
}
