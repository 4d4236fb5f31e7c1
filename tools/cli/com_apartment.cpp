// COM initialisation and creation of receivers by ProgID, with the reason when it fails: the
// registry file, the registered module and the loader's words.
#include "tools/cli/com_apartment.h"

#include <vector>

#include "platform/file_store.h"
#include "tools/cli/console.h"
#include "tools/cli/error_text.h"
#include "tools/cli/store_check.h"
#include "tovarra/host.h"

namespace cli {

namespace {

const char kProgId[] = "Tovarra.Receiver";

// The registry's trouble in words, or empty when hr is not the registry file's.
std::string RegistryTrouble(HRESULT hr) {
    if (hr != HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT)) return std::string();
    const std::string damage = tovarra::RegistryDamage();
    return "the registry file " + tovarra::RegistryLocation() + " is damaged" +
           (damage.empty() ? std::string() : " at " + damage) +
           "; mend that line, or remove the file and run 'tovarra register' again";
}

std::string NotRegisteredText(HRESULT hr) {
    // A registry file that cannot be read (too large, a relative TOVARRA_REGISTRY, a loop of
    // links) holds no class for anyone: that is the reason to give.
    const std::string registry = tovarra::RegistryLocation();
    const std::string unreadable = WhyNotReadable(registry, platform::files::kRegistryFileSizeLimit);
    if (!unreadable.empty()) return "the registry file " + registry + ": " + unreadable;
    return std::string("the class \"") + kProgId + "\" is not registered in " + tovarra::RegistryLocation() + " (" +
           HResultText(hr) + "); run 'tovarra register' first";
}

// The library the class is registered with (after TreatAs), or empty.
std::string RegisteredModule(const CLSID& clsid) {
    CLSID target = clsid;
    if (FAILED(CoGetTreatAsClass(clsid, &target))) target = clsid;
    OLECHAR wide[64] = {};
    const int n = StringFromGUID2(target, wide, 64);
    if (n <= 0) return std::string();
    std::string key = "CLSID\\";
    for (int i = 0; i + 1 < n; ++i) key += static_cast<char>(wide[i]);
    key += "\\InprocServer32";
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return std::string();
    DWORD type = 0, size = 0;
    std::string path;
    if (RegQueryValueExA(h, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
        std::vector<char> data(size + 1, '\0');
        if (RegQueryValueExA(h, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size) == ERROR_SUCCESS)
            path = data.data();
    }
    RegCloseKey(h);
    return path;
}

// Says why the class object or the receiver could not be had.
void ReportCreateFailure(const std::string& command, HRESULT hr, const CLSID& clsid) {
    const std::string registry = RegistryTrouble(hr);
    if (!registry.empty()) return Error(command, registry);
    if (hr == REGDB_E_CLASSNOTREG) return Error(command, NotRegisteredText(hr));
    const std::string module = RegisteredModule(clsid);
    const std::string again = "; register the module again: tovarra register [--module PATH]";
    if (!module.empty() && hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) {
        std::string why = tovarra::LastLibraryLoadError();
        // The loader names the file first; it is named already.
        if (why.compare(0, module.size() + 2, module + ": ") == 0) why = why.substr(module.size() + 2);
        if (why.empty()) why = HResultText(hr);
        return Error(command, std::string("cannot load the module ") + module + " registered for \"" + kProgId +
                                  "\": " + why + again);
    }
    if (!module.empty() && hr == CO_E_ERRORINDLL)
        return Error(command, module + ", registered for \"" + kProgId + "\", is no COM server (" + HResultText(hr) +
                                  ")" + again);
    Error(command, std::string("cannot create a receiver by \"") + kProgId + "\"" +
                       (module.empty() ? std::string() : " from " + module) + ": " + HResultText(hr));
}

bool ReceiverClass(const std::string& command, CLSID* clsid) {
    const HRESULT hr = CLSIDFromProgID(OLESTR("Tovarra.Receiver"), clsid);
    if (SUCCEEDED(hr)) return true;
    const std::string registry = RegistryTrouble(hr);
    Error(command, registry.empty() ? NotRegisteredText(hr) : registry);
    return false;
}

}  // namespace

// Ties COM's initialisation to the life of an object and creates receivers in two steps, from
// ProgID to class identifier to object, with a message for each failure.
ComApartment::ComApartment() : m_hr(CoInitialize(nullptr)) {}

ComApartment::~ComApartment() {
    // S_FALSE, meaning COM was already initialised, also succeeds and needs its CoUninitialize; a
    // failed call must not have one.
    if (SUCCEEDED(m_hr)) {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
}

tovarra::ComPtr<IReceiver> CreateReceiver(const std::string& command) {
    CLSID clsid;
    if (!ReceiverClass(command, &clsid)) return nullptr;
    tovarra::ComPtr<IReceiver> receiver;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid());
    if (FAILED(hr) || !receiver) {
        ReportCreateFailure(command, FAILED(hr) ? hr : E_FAIL, clsid);
        return nullptr;
    }
    return receiver;
}

bool ReceiverClassLoads(const std::string& command) {
    CLSID clsid;
    if (!ReceiverClass(command, &clsid)) return false;
    IClassFactory* factory = nullptr;
    const HRESULT hr =
        CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || factory == nullptr) {
        ReportCreateFailure(command, FAILED(hr) ? hr : E_FAIL, clsid);
        return false;
    }
    factory->Release();
    return true;
}

}  // namespace cli
