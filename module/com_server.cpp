// The server frame: the cached class object (created once under the module's critical section,
// re-checked after entering it) and registration in three steps.
#include "module/com_server.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "hostlibs/dravix/dravix.h"
#include "module/class_factory.h"
#include "module/registrar.h"
#include "module/resource.h"
#include "platform/component_categories.h"
#include "platform/module_image.h"
#include "platform/mutex.h"
#include "platform/registry_text.h"
#include "platform/registry_update.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "platform/type_library.h"
#include "receiver/module_lock.h"
#include "tovarra/tovarra.h"

namespace com_server {

namespace {

// The remote-control category's class, which the script treats as the receiver.
const char kTreatedCategoryKey[] = "CLSID\\{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}";

// The receiver's server in the registry, and the keys of the script that 64-bit Windows keeps
// once for both architectures (the ProgIDs and the category descriptions).
const char kServerKey[] = "CLSID\\{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}\\InprocServer32";
const char* const kSharedKeys[] = {
    "Tovarra.Receiver",
    "Tovarra.Receiver.1",
    "Component Categories\\{B71C0E52-6A3F-4D09-9E84-27F5C1D3A6E0}",
    "Component Categories\\{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}",
};

std::atomic<CReceiverClassFactory*> g_classObject{nullptr};

// An object, not a leaked allocation: the module may be unloaded and loaded again.
platform::RecursiveMutex& ClassObjectLock() {
    static platform::RecursiveMutex lock;
    return lock;
}

// What went wrong in a registration, for whoever traces the module: an in-process server never
// writes into its host's terminal.
void TraceFailure(const std::string& what) {
    if (DX_IsTraceEnabled()) DX_TRACE("DllRegisterServer: %s\n", what.c_str());
}

// The module's registration script, and the registrar that runs it for the module at
// modulePath; false when the module carries no script.
bool LoadScript(const std::string& modulePath, std::string* script, Registrar* registrar) {
    if (!platform::LoadResourceData(RT_REGISTRY_NAME, IDR_RECEIVER, script)) return false;
    // The server is recorded by its short path where there is one: plain characters, which a
    // host reading the value as ANSI text gets right whatever the folders are called.
    registrar->AddReplacement("MODULE", DoubleQuotes(platform::ModuleRegistrationPath(modulePath)));
    return true;
}

// Whether the category's class is still treated as the receiver, read as COM reads TreatAs.
bool CategoryTreatedAsReceiver() {
    std::string text;
    if (platform::ReadRegistryText(HKEY_CLASSES_ROOT, std::string(kTreatedCategoryKey) + "\\TreatAs", std::string(),
                                   &text) != ERROR_SUCCESS)
        return false;
    CLSID treated{};
    return SUCCEEDED(CLSIDFromString(platform::NarrowToWide(text).c_str(), &treated)) &&
           IsEqualCLSID(treated, CLSID_Receiver);
}

HRESULT Traced(HRESULT hr, const std::string& what) {
    if (!what.empty()) TraceFailure(what);
    return hr;
}

}  // namespace

HRESULT ServerCanUnloadNow() { return receiver::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT ServerGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_Receiver)) return CLASS_E_CLASSNOTAVAILABLE;
    CReceiverClassFactory* factory = g_classObject.load(std::memory_order_acquire);
    if (factory == nullptr) {
        platform::LockGuard guard(ClassObjectLock());
        factory = g_classObject.load(std::memory_order_acquire);
        if (factory == nullptr) {
            factory = new (std::nothrow) CReceiverClassFactory();
            if (factory == nullptr) return E_OUTOFMEMORY;
            g_classObject.store(factory, std::memory_order_release);
        }
    }
    return factory->QueryInterface(riid, ppv);
}

HRESULT ServerRegister(const std::string& modulePath) {
    if (modulePath.empty()) return E_UNEXPECTED;
    // All three steps as one update, so that a registration that fails at any step leaves the
    // registry as it was (and where the registry file groups it, on POSIX, another registration
    // never sees or breaks into half of this one). What can fail without writing is tried before
    // the first change (the script is read, the type library loaded), and every key the steps
    // change is recorded first, for a registry that cannot drop an update itself (Windows') to
    // put back.
    platform::RegistryUpdate update;
    std::string script, error;
    Registrar registrar;
    if (!LoadScript(modulePath, &script, &registrar))
        return Traced(E_UNEXPECTED, "the module has no registration script");
    std::vector<platform::ChangedKey> changed;
    HRESULT hr = registrar.ChangedKeys(script, &changed, &error);
    if (FAILED(hr)) return Traced(hr, "registration script, " + error);
    changed.push_back(platform::ImplementedCategoriesKey(CLSID_Receiver));
    hr = platform::ModuleTypeLibKeys(modulePath, &changed, &error);
    if (FAILED(hr)) return Traced(hr, error);
    for (const auto& key : changed) {
        LSTATUS status = ERROR_SUCCESS;
        if (!update.Keep(key, &status))
            return Traced(HRESULT_FROM_WIN32(status),
                          "the registry key " + key.path + " cannot be read, error " + std::to_string(status));
    }

    hr = registrar.Register(script, &error);
    if (FAILED(hr)) return Traced(hr, "registration script, " + error);
    hr = platform::RegisterClassImplCategories(CLSID_Receiver, kReceiverCategoryCount, kReceiverCategories);
    if (FAILED(hr)) return Traced(hr, "the implemented categories cannot be registered");
    hr = platform::RegisterModuleTypeLib(modulePath, &error);
    if (FAILED(hr)) return Traced(hr, error);
    return update.Commit() ? S_OK : HRESULT_FROM_WIN32(ERROR_CANTWRITE);
}

HRESULT ServerUnregister(const std::string& modulePath) {
    platform::RegistryUpdate update;
    std::string script;
    Registrar registrar;
    // The category stays treated as another product's receiver when that product's installer
    // has pointed it there since: removing it would break that product.
    if (!CategoryTreatedAsReceiver()) registrar.LeaveOnUnregister(HKEY_CLASSES_ROOT, kTreatedCategoryKey);
    // The module of the other architecture, still registered in its own view, keeps the keys the
    // two share: without its ProgIDs its hosts could no longer create it by name.
    if (platform::OtherViewHasClassesKey(kServerKey))
        for (const char* key : kSharedKeys) registrar.LeaveOnUnregister(HKEY_CLASSES_ROOT, key);
    if (LoadScript(modulePath, &script, &registrar)) registrar.Unregister(script, nullptr);
    platform::UnRegisterClassImplCategories(CLSID_Receiver, kReceiverCategoryCount, kReceiverCategories);
    platform::UnRegisterModuleTypeLib(modulePath);
    update.Commit();
    return S_OK;
}

void ServerShutdown() {
    CReceiverClassFactory* factory = g_classObject.exchange(nullptr, std::memory_order_acq_rel);
    if (factory != nullptr) factory->Release();
}

}  // namespace com_server
