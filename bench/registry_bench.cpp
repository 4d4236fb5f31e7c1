// Registry stand-in cost with a large registry file: registering and unregistering the module
// (one grouped update each) and reading one value, with N other keys in the file (default
// 50,000): registry_bench [N [RUNS]]. Prints the median of several runs; no figure is checked.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tovarra/host.h"
#include "tovarra/wintypes.h"

namespace {

// N other keys as a machine accumulates them: a quarter of them classes with an InprocServer32
// subkey each (half of N under HKEY_CLASSES_ROOT\CLSID), the rest ProgIDs beside them.
std::string OtherKeys(int count) {
    std::mt19937_64 random(7);
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    const int classes = count / 4;
    char guid[48];
    for (int i = 0; i < classes; ++i) {
        const uint64_t a = random(), b = random();
        std::snprintf(guid, sizeof guid, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                      static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                      static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
        text +=
            std::string("[HKEY_CLASSES_ROOT\\CLSID\\") + guid + "]\n@=\"Other class " + std::to_string(i) + "\"\n\n";
        text += std::string("[HKEY_CLASSES_ROOT\\CLSID\\") + guid + "\\InprocServer32]\n@=\"/usr/lib/other" +
                std::to_string(i) + ".so\"\n\"ThreadingModel\"=\"Apartment\"\n\n";
    }
    for (int i = 0; i < count - 2 * classes; ++i)
        text += "[HKEY_CLASSES_ROOT\\Other.Prog" + std::to_string(i) + "]\n@=\"Other " + std::to_string(i) + "\"\n\n";
    return text;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The median in milliseconds of `runs` timings of op, each after prepare.
double MedianMs(int runs, const std::function<void()>& prepare, const std::function<bool()>& op) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        if (!op()) {
            std::fprintf(stderr, "registry_bench: the operation failed\n");
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool ReadOneValue() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "Other.Prog0", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char data[64];
    DWORD size = sizeof data;
    const LSTATUS status = RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(data), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const char* module = getenv("TOVARRA_MODULE");
    const std::string modulePath = module != nullptr && module[0] != '\0' ? module : TOVARRA_MODULE_PATH;

    std::string dir = (std::filesystem::temp_directory_path() / "tovarra-registry-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return 1;
    const std::string file = dir + "/registry.reg";
    setenv("TOVARRA_REGISTRY", file.c_str(), 1);

    const std::string others = OtherKeys(count);
    WriteText(file, others);
    if (FAILED(tovarra::RegisterServer(modulePath.c_str(), false))) {
        std::fprintf(stderr, "registry_bench: %s does not register\n", modulePath.c_str());
        return 1;
    }
    const std::string registered = ReadText(file);

    std::printf("registry file with %d other keys (%zu bytes), median of %d runs\n", count, others.size(), runs);
    const double reg = MedianMs(
        runs, [&] { WriteText(file, others); },
        [&] { return SUCCEEDED(tovarra::RegisterServer(modulePath.c_str(), false)); });
    std::printf("register          %10.2f ms\n", reg);
    const double unreg = MedianMs(
        runs, [&] { WriteText(file, registered); },
        [&] { return SUCCEEDED(tovarra::RegisterServer(modulePath.c_str(), true)); });
    std::printf("unregister        %10.2f ms\n", unreg);
    // The first read after a change reads the file; the ones after it find it unchanged: by its
    // bytes while the file's times are recent, by its stamp alone once they are a few seconds old.
    const double first = MedianMs(
        runs, [&] { WriteText(file, others); }, ReadOneValue);
    std::printf("read a value      %10.2f ms (first after a change)\n", first);
    const double again = MedianMs(
        runs, [] {}, ReadOneValue);
    std::printf("read a value      %10.2f ms (file unchanged, written just now)\n", again);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const double settled = MedianMs(
        runs, [] {}, ReadOneValue);
    std::printf("read a value      %10.2f ms (file unchanged, written seconds ago)\n", settled);

    std::filesystem::remove_all(dir);
    return 0;
}
